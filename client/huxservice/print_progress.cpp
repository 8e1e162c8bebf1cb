#include "client/huxservice/print_progress.h"

#include <algorithm>
#include <climits>

#include "common/trans/chux_comm_class.h"

namespace client {

PrintProgressReporter::PrintProgressReporter(std::string serverAddress, uint16_t serverPort, std::string jobId,
                                             std::function<bool()> stopRequested, Timings timings)
    : serverAddress_(std::move(serverAddress)),
      serverPort_(serverPort),
      jobId_(std::move(jobId)),
      stopRequested_(std::move(stopRequested)),
      timings_(timings) {}

PrintProgressReporter::~PrintProgressReporter() { transferEnded(); }

void PrintProgressReporter::transferStarting() {
  std::lock_guard lock(mutex_);
  if (serverAddress_.empty() || thread_.joinable()) return;
  running_ = true;
  thread_ = std::thread([this] { reportLoop(); });
}

void PrintProgressReporter::blockSent(uint64_t totalBytes) {
  std::lock_guard lock(mutex_);
  bytesSent_ = totalBytes;
}

bool PrintProgressReporter::stopRequested() { return stopRequested_ && stopRequested_(); }

void PrintProgressReporter::transferEnded() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  ended_.notify_all();
  // A report on its way is let finish; none follows it.
  if (thread_.joinable()) thread_.join();
}

uint64_t PrintProgressReporter::bytesSent() const {
  std::lock_guard lock(mutex_);
  return bytesSent_;
}

bool PrintProgressReporter::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  ended_.wait_for(lock, duration, [this] { return !running_; });
  return running_;
}

void PrintProgressReporter::reportLoop() {
  trans::CHUXCommClass server(serverAddress_, serverPort_);
  while (pause(timings_.beforeReport)) {
    // The request carries a signed 32-bit count; a larger one is sent as
    // its largest value rather than wrapping to a negative count.
    const auto sent = static_cast<int32_t>(std::min<uint64_t>(bytesSent(), INT32_MAX));
    server.sendJobProgress(jobId_, sent, 0);  // a failed report is not retried
    if (!pause(timings_.afterReport)) break;
  }
}

}  // namespace client
