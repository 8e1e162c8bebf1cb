/*
 * Carries one request from a detached worker thread to the final callback. The worker writes the
 * reply and a done flag into the shared Pending, and the dot timer polls that flag on the GUI
 * thread, so the worker touches no widget. Once the flag is set, evaluate shows success text for a
 * while or opens an error box. Both ways end in finish, which closes the window, hands over the
 * reply and deletes the object.
 */
#include "queue_requests.h"

#include <winuser.h>

#include <thread>

#include "client/search/message_box.h"
#include "client/search/resource_ids.h"
#include "client/velmoraclient/resource_strings.h"
#include "common/config_store.h"
#include "common/service_pipe_client.h"

namespace velmora::search {
namespace {

constexpr uint8_t kWaitForReply = 1;

}  // namespace

RequestTimings& requestTimings() {
  static RequestTimings timings;
  return timings;
}

uint32_t sendQueueRequest(const QueueRequest& request) {
  uint32_t reply = 0;
  try {
    LoggedOnUserFacts facts;
    sendServiceCommandSimple(request.type, kWaitForReply, {.resultCode = &reply}, u"", request.queueUuid, u"", 0, 0,
                             0, 0, 0, 0, u"", u"", 0, 0, 0, 0, getActiveServer(), facts);
  } catch (const std::exception&) {
    reply = 0;  // a text that could not be converted: nothing reached the service
  }
  return reply;
}

std::u16string progressStepText(const std::u16string& progress, int step) {
  // Step 0 gives one dot, step 3 gives four and step 4 starts again at one.
  return progress + u"\n" + std::u16string(static_cast<size_t>(step % 4 + 1), u'.');
}

QRect progressWindowPlace(const QRect& dialogFrame, const QSize& windowSize) {
  // QRect::right() is left plus width minus 1, hence the + 1: a frame at x 200 that is 500 wide
  // puts the window at x 600.
  return QRect(QPoint(dialogFrame.right() + 1 - 100, dialogFrame.top() + 60), windowSize);
}

QueueRequestRun::QueueRequestRun(QueueRequest request, QRect dialogFrame,
                                 std::shared_ptr<const std::atomic<bool>> minimised, Finished finished)
    : request_(std::move(request)),
      dialogFrame_(dialogFrame),
      minimised_(std::move(minimised)),
      finished_(std::move(finished)),
      progressText_(client::loadResourceString(request_.type == kUninstallRequest ? ids::kStringUninstalling
                                                                                   : ids::kStringInstalling)) {}

QueueRequestRun::~QueueRequestRun() {
  if (window_) window_->close();
}

void QueueRequestRun::start() {
  window_ = new CInstallDialog;
  // Its window's corner, frame and all, as the dialog's frame is measured.
  window_->move(progressWindowPlace(dialogFrame_, window_->size()).topLeft());
  // It shows, but takes no input.
  window_->setEnabled(false);
  // The service call touches no window; a process that ends meanwhile
  // simply leaves it behind.
  std::thread([request = request_, pending = pending_] {
    // The reply goes in before done, so that a step that sees done also reads the final reply. The
    // lambda holds its own copies of request and pending, so it can outlive this object.
    pending->reply.store(sendQueueRequest(request));
    pending->done.store(true);
  }).detach();
  connect(&dots_, &QTimer::timeout, this, [this] { step(); });
  dots_.start(requestTimings().dotStep);
  // The first step runs now, so the window does not wait one dotStep to appear.
  step();
}

void QueueRequestRun::step() {
  if (pending_->done.load()) {
    // Stopped before evaluate, or the next tick would evaluate the same reply again and show a
    // second outcome.
    dots_.stop();
    evaluate();
    return;
  }
  if (window_) window_->setText(progressStepText(progressText_, step_));
  step_ = (step_ + 1) % 8;
  showStepWindow();
}

void QueueRequestRun::showStepWindow() {
  if (!window_) return;
  // Read at each step, so the window follows a minimised or restored dialog within one dotStep;
  // with a null minimised_ it simply stays shown.
  if (minimised_ && minimised_->load()) {
    window_->hide();
  } else if (window_->isHidden()) {
    window_->show();
    window_->raise();
  }
}

void QueueRequestRun::evaluate() {
  const uint32_t reply = pending_->reply.load();
  if (reply == kReplySuccess) {
    const UINT success = request_.type == kUninstallRequest ? ids::kStringUninstallSucceeded
                                                            : ids::kStringInstallSucceeded;
    if (window_) window_->setText(stringWithName(success, request_.name));
    QTimer::singleShot(requestTimings().successShown, this, [this] { finish(); });
    return;
  }
  openMessageBox(nullptr, requestFailureBoxText(request_.type, request_.name, reply),
                 client::loadResourceString(ids::kStringCaption), MB_ICONERROR, [this](int) { finish(); });
}

void QueueRequestRun::finish() {
  if (window_) window_->close();
  finished_(request_, pending_->reply.load());
  // Deferred to the event loop, because finish is reached from a timer or box callback that is
  // still on the stack.
  deleteLater();
}

}  // namespace velmora::search
