/*
 * Carries work to the GUI thread as queued calls and results back through promises. Each question
 * has one shared state, held by the queued call and the copies of its Answer, while the dispatcher
 * keeps a weak reference for cancelling. The mutex guards the stop flag and that list, so a
 * question is either registered before the stop and cancelled by it, or answered at once.
 */
#include "gui_dispatcher.h"

#include <QDialog>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace velmora::client {

struct GuiDispatcher::Answer::Pending {
  explicit Pending(int cancelled) : cancelledResult(cancelled) {}
  void give(int result) {
    // The exchange lets one caller through; a second set_value on the promise would throw.
    if (!answered.exchange(true)) promise.set_value(result);
  }
  const int cancelledResult;
  std::atomic<bool> answered{false};
  std::promise<int> promise;
};

void GuiDispatcher::Answer::operator()(int result) const { pending_->give(result); }

GuiDispatcher::GuiDispatcher(QObject* parent) : QObject(parent) {}

GuiDispatcher::~GuiDispatcher() { shutdown(); }

void GuiDispatcher::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
  }
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

std::future<int> GuiDispatcher::ask(std::function<void(Answer)> show, int cancelledResult) {
  if (QThread::currentThread() == thread()) throw std::logic_error("GuiDispatcher::ask called on the GUI thread");
  auto pending = std::make_shared<Answer::Pending>(cancelledResult);
  std::future<int> future = pending->promise.get_future();
  {
    std::lock_guard lock(mutex_);
    if (stopped_) {
      pending->give(cancelledResult);
      return future;
    }
    // Questions that are over are dropped here, so the list does not grow with each one asked.
    std::erase_if(pending_, [](const auto& weak) { return weak.expired(); });
    pending_.push_back(pending);
  }
  // The question lives as long as the GUI thread may still answer it.
  QMetaObject::invokeMethod(
      this, [show = std::move(show), pending] { show(Answer(pending)); }, Qt::QueuedConnection);
  return future;
}

void GuiDispatcher::shutdown() {
  std::vector<std::weak_ptr<Answer::Pending>> unanswered;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    unanswered.swap(pending_);
  }
  // Answered outside the lock. A dialog still open may finish later; its answer then changes
  // nothing.
  for (const auto& weak : unanswered)
    if (auto pending = weak.lock()) pending->give(pending->cancelledResult);
}

int runDialog(GuiDispatcher& dispatcher, std::function<QDialog*()> make) {
  return dispatcher
      .ask(
          [make = std::move(make)](GuiDispatcher::Answer answer) {
            QDialog* dialog = make();
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            // Connected before the dialog opens, so that no result can be missed.
            QObject::connect(dialog, &QDialog::finished, dialog, [answer](int result) { answer(result); });
            dialog->open();
          },
          QDialog::Rejected)
      .get();
}

}  // namespace velmora::client
