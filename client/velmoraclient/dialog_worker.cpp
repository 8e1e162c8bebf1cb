/*
 * Moves a dialog's request through three steps: disable the dialog, run the work on a thread, then
 * queue the continuation back to the GUI thread.
 */
#include "dialog_worker.h"

namespace velmora::client {

DialogWorker::~DialogWorker() {
  if (thread_.joinable()) thread_.join();
}

bool DialogWorker::run(std::function<void()> work, std::function<void()> then) {
  if (busy_ || !dialog_) return false;
  if (thread_.joinable()) thread_.join();  // the previous one has finished
  busy_ = true;
  dialog_->setEnabled(false);
  QPointer<QWidget> dialog = dialog_;
  thread_ = std::thread([this, dialog, work = std::move(work), then = std::move(then)] {
    work();
    QMetaObject::invokeMethod(
        dialog, [this, dialog, then] {
          // Checked before any member is touched, since this object may have gone with its dialog.
          if (!dialog) return;
          busy_ = false;
          dialog->setEnabled(true);
          then();
        },
        Qt::QueuedConnection);
  });
  return true;
}

}  // namespace velmora::client
