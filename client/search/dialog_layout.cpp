/*
 * Works out each child's new edges from the geometry and frame size recorded by attach, not from
 * the last resize, so rounding does not add up over repeated resizes. attach must come before
 * setAnchor, because it rebuilds the list and drops earlier flags; onSize then applies them.
 */
#include "dialog_layout.h"

namespace velmora::search {
namespace {

bool has(unsigned flags, unsigned flag) { return (flags & flag) != 0; }

}  // namespace

LayoutEdges layoutEdges(const LayoutEdges& o, unsigned fx, unsigned fy, int w0, int h0, int w, int h) {
  const int dw = w - w0;
  const int dh = h - h0;
  LayoutEdges n;
  if (has(fx, kFixedPosition)) {
    n.left = o.left;
  } else if (has(fx, kKeepSize) && has(fx, kFollow)) {
    n.left = o.left + dw;
  } else {
    // In proportion to the width; a parent that had no width keeps the edge.
    n.left = w0 == 0 ? o.left : static_cast<int>(static_cast<double>(o.left) * w / w0);
  }
  // With the width going from 400 to 500, a control from 100 to 180 gets left 125 in both cases,
  // but right 205 with kKeepSize alone and right 280 without flags.
  n.right = has(fx, kKeepSize) && !has(fx, kFollow) ? n.left + (o.right - o.left) : o.right + dw;
  n.top = has(fy, kFixedPosition) ? o.top : o.top + dh;
  n.bottom = has(fy, kKeepSize) && !has(fy, kFollow) ? n.top + (o.bottom - o.top) : o.bottom + dh;
  return n;
}

void DialogLayout::attach(QWidget* parent) {
  items_.clear();
  parent_ = parent;
  if (!parent) return;
  w0_ = parent->frameGeometry().width();
  h0_ = parent->frameGeometry().height();
  for (QWidget* child : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    const QRect r = child->geometry();
    // Right and bottom lie one past the last pixel, unlike QRect::right(), so that right minus
    // left gives the width back in onSize.
    items_.push_back({child, {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}});
  }
}

bool DialogLayout::setAnchor(int controlId, unsigned horizontal, unsigned vertical) {
  const QString name = QString::number(controlId);
  for (LayoutItem& item : items_) {
    if (item.child->objectName() != name) continue;
    item.horizontal = horizontal;
    item.vertical = vertical;
    return true;
  }
  return false;
}

void DialogLayout::onSize() {
  if (!parent_) return;
  const int w = parent_->frameGeometry().width();
  const int h = parent_->frameGeometry().height();
  for (const LayoutItem& item : items_) {
    const LayoutEdges e = layoutEdges(item.original, item.horizontal, item.vertical, w0_, h0_, w, h);
    item.child->setGeometry(e.left, e.top, e.right - e.left, e.bottom - e.top);
  }
}

}  // namespace velmora::search
