// DialogLayout: moves and stretches a dialog's child windows when the dialog
// changes size, each by the flags of its direction, from where it was when
// the layout was attached. The flags are the same both ways:
//   kKeepSize (1)      without kFollow: the width (height) stays as it was
//   kFixedPosition (2) the left (top) edge stays where it was
//   kFollow (4)        with kKeepSize and without kFixedPosition: the
//                      control moves with the right (bottom) edge
// A control without flags moves its left edge in proportion to the width,
// stretches to the right, and moves down and stretches with the bottom.
#pragma once

#include <QRect>
#include <QWidget>

#include <vector>

namespace velmora::search {

enum LayoutFlag : unsigned { kKeepSize = 1, kFixedPosition = 2, kFollow = 4 };

struct LayoutEdges {
  int left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const LayoutEdges&, const LayoutEdges&) = default;
};

// Where a control goes when the parent's window (first w0 by h0) is now w by
// h.
LayoutEdges layoutEdges(const LayoutEdges& original, unsigned horizontal, unsigned vertical, int w0, int h0, int w,
                        int h);

class DialogLayout {
 public:
  // Takes the parent's children as they are now, all without flags.
  void attach(QWidget* parent);
  // False when no child has that id (its objectName).
  bool setAnchor(int controlId, unsigned horizontal, unsigned vertical);
  // From the parent's resize event.
  void onSize();

 private:
  struct LayoutItem {
    QWidget* child = nullptr;
    LayoutEdges original;
    unsigned horizontal = 0, vertical = 0;
  };
  QWidget* parent_ = nullptr;
  int w0_ = 0, h0_ = 0;
  std::vector<LayoutItem> items_;
};

}  // namespace velmora::search
