// Install and uninstall requests of the search tool: each asks the client
// service over its command pipe, on a thread of its own, while a progress
// window animates its dots on the GUI thread; the outcome is shown (the
// success text for a while, or an error box) and then handed to the dialog.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "client/search/progress_window.h"
#include "client/search/search_texts.h"

namespace velmora::search {

// The pace of the requests, shortened by tests.
struct RequestTimings {
  std::chrono::milliseconds stagger{1000};       // before each request starts
  std::chrono::milliseconds dotStep{250};        // one step of the dots
  std::chrono::milliseconds successShown{2200};  // the success text in the window
};
RequestTimings& requestTimings();

struct QueueRequest {
  QueueRequestType type = kInstallRequest;
  std::u16string queueUuid{};
  std::u16string name{};
};

// The service's reply code for the request (0 when the pipe could not be
// used): type 0 or 2 by queue UUID, waiting for the reply, for the active
// server (its key, which the service knows servers by).
uint32_t sendQueueRequest(const QueueRequest& request);

// The progress text with one to four dots for steps 0 to 7.
std::u16string progressStepText(const std::u16string& progress, int step);

// Where the progress window goes: 100 pixels left of the dialog's right edge
// and 60 below its top, at its own size.
QRect progressWindowPlace(const QRect& dialogFrame, const QSize& windowSize);

// One request from its start to the hand-over of its reply code. Deletes
// itself when done.
class QueueRequestRun : public QObject {
 public:
  using Finished = std::function<void(const QueueRequest& request, uint32_t reply)>;
  QueueRequestRun(QueueRequest request, QRect dialogFrame, std::shared_ptr<const std::atomic<bool>> minimised,
                  Finished finished);
  ~QueueRequestRun() override;
  void start();

 private:
  struct Pending {
    std::atomic<bool> done{false};
    std::atomic<uint32_t> reply{0};
  };
  void step();
  void showStepWindow();
  void evaluate();
  void finish();

  const QueueRequest request_;
  const QRect dialogFrame_;
  const std::shared_ptr<const std::atomic<bool>> minimised_;
  const Finished finished_;
  const std::u16string progressText_;
  const std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
  QPointer<CInstallDialog> window_;
  QTimer dots_;
  int step_ = 0;
};

}  // namespace velmora::search
