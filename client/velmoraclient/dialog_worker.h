// A dialog's requests to the server run off the GUI thread: the dialog is
// disabled while its worker runs, and the rest of the handler continues on
// the GUI thread afterwards, so that a slow server freezes no window. One
// request at a time per dialog.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <thread>

namespace velmora::client {

class DialogWorker {
 public:
  explicit DialogWorker(QWidget* dialog) : dialog_(dialog) {}
  // Waits for a worker still running.
  ~DialogWorker();
  DialogWorker(const DialogWorker&) = delete;
  DialogWorker& operator=(const DialogWorker&) = delete;

  bool busy() const { return busy_; }
  // On the GUI thread: `work` on the worker, then `then` on the GUI thread
  // (not when the dialog has gone meanwhile). Refused while busy.
  bool run(std::function<void()> work, std::function<void()> then);

 private:
  QPointer<QWidget> dialog_;
  bool busy_ = false;  // GUI thread only
  std::thread thread_;
};

}  // namespace velmora::client
