/*
 * Shows message boxes on the GUI thread and hands their answers back. showMessage blocks its
 * worker in get() until the callback given to open delivers the answer, while cancel posts its
 * rejection to the GUI thread, so that open_ is used there alone.
 */
#include "message_boxes.h"

namespace velmora::client {

namespace {
constexpr int kCancel = 2;
}  // namespace

int MessageBoxes::showMessage(const std::u16string& text, const std::u16string& caption, unsigned type) {
  return dispatcher_
      .ask([this, text, caption, type](GuiDispatcher::Answer answer) { open(text, caption, type, answer); }, kCancel)
      .get();
}

void MessageBoxes::open(const std::u16string& text, const std::u16string& caption, unsigned type,
                        std::function<void(int)> done) {
  auto* box = new CHtmlMsgBox(text, caption, type, urlOpener_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  const MessageBoxId id = ++lastId_;
  open_[id] = box;
  QObject::connect(box, &QDialog::finished, box, [this, id, box, done = std::move(done)](int) {
    open_.erase(id);
    // Cleared only while this box is still the current one: if box 2 opened after box 1, closing
    // box 1 leaves 2 in place.
    MessageBoxId current = id;
    state_.currentMessageBox.compare_exchange_strong(current, 0);
    done(box->answer());
  });
  box->open();
  state_.currentMessageBox.store(id);
}

void MessageBoxes::cancel(MessageBoxId id) {
  dispatcher_.post([this, id] {
    const auto found = open_.find(id);
    if (found != open_.end() && found->second) found->second->reject();
  });
}

}  // namespace velmora::client
