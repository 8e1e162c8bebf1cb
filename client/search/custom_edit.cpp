#include "custom_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>

#include "client/search/resource_ids.h"
#include "client/search/qt_text.h"

namespace velmora::search {

// Cut is greyed like Delete: with nothing selected or in a read-only box
// (not by whether the box could undo, which says nothing about cutting).
EditMenuState editMenuState(bool readOnly, bool hasSelection, bool clipboardHasText) {
  return {.cut = hasSelection && !readOnly,
          .copy = hasSelection,
          .paste = clipboardHasText && !readOnly,
          .del = hasSelection && !readOnly};
}

CustomEdit::CustomEdit(int controlId, QWidget* parent) : QLineEdit(parent) {
  setObjectName(QString::number(controlId));
}

QMenu* CustomEdit::createContextMenu() {
  const EditMenuState state =
      editMenuState(isReadOnly(), hasSelectedText(), !QApplication::clipboard()->text().isEmpty());
  struct Item {
    int command;
    unsigned text;
    bool enabled;
  };
  const Item items[] = {{ids::kEditCut, ids::kStringCut, state.cut},
                        {ids::kEditCopy, ids::kStringCopy, state.copy},
                        {ids::kEditPaste, ids::kStringPaste, state.paste},
                        {ids::kEditDelete, ids::kStringDelete, state.del}};
  auto* menu = new QMenu(this);
  for (const Item& item : items) {
    QAction* action = menu->addAction(resourceText(item.text));
    action->setObjectName(QString::number(item.command));
    action->setEnabled(item.enabled);
    connect(action, &QAction::triggered, this, [this, command = item.command] { onCommand(command); });
  }
  return menu;
}

void CustomEdit::contextMenuEvent(QContextMenuEvent* event) {
  setFocus(Qt::OtherFocusReason);
  QMenu* menu = createContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // A keyboard-invoked menu opens at the box, not at the screen's corner.
  menu->popup(event->globalPos());
}

void CustomEdit::onCommand(int command) {
  switch (command) {
    case ids::kEditCut: cut(); break;
    case ids::kEditCopy: copy(); break;
    case ids::kEditPaste: paste(); break;
    case ids::kEditDelete: del(); break;
    default: break;
  }
}

}  // namespace velmora::search
