// CustomEdit: an edit box with its own context menu of Cut, Copy, Paste and
// Delete, worded from the program's strings so that it follows the
// user-interface language. Each item is greyed where it could do nothing.
#pragma once

#include <QLineEdit>

class QMenu;

namespace velmora::search {

// Which of the four items can act.
struct EditMenuState {
  bool cut = false, copy = false, paste = false, del = false;
  friend bool operator==(const EditMenuState&, const EditMenuState&) = default;
};
EditMenuState editMenuState(bool readOnly, bool hasSelection, bool clipboardHasText);

class CustomEdit : public QLineEdit {
 public:
  explicit CustomEdit(int controlId, QWidget* parent = nullptr);

  // The menu as the context-menu event shows it; the caller owns it.
  QMenu* createContextMenu();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void onCommand(int command);
};

}  // namespace velmora::search
