// Tells the server how far a send to a printing device has got: while the
// data transfer runs, a thread of its own sends the job progress request
// (command 11: job id, bytes sent, 0) to the job's server, the first time a
// short pause after the transfer started and then at a long interval. It
// also answers the sender's stop question with the caller's test, so that
// the print worker can stop a send for a job that is being deleted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "client/huxservice/print_job_sender.h"

namespace client {

class PrintProgressReporter : public PrintSendObserver {
 public:
  struct Timings {
    std::chrono::milliseconds beforeReport{2000};  // from the start, and before each later report
    std::chrono::milliseconds afterReport{28000};  // after each report
  };

  // No server address: nothing is reported. stopRequested may be empty.
  PrintProgressReporter(std::string serverAddress, uint16_t serverPort, std::string jobId,
                        std::function<bool()> stopRequested, Timings timings);
  PrintProgressReporter(std::string serverAddress, uint16_t serverPort, std::string jobId,
                        std::function<bool()> stopRequested)
      : PrintProgressReporter(std::move(serverAddress), serverPort, std::move(jobId), std::move(stopRequested),
                              Timings()) {}
  // Ends the reports as transferEnded() does.
  ~PrintProgressReporter() override;
  PrintProgressReporter(const PrintProgressReporter&) = delete;
  PrintProgressReporter& operator=(const PrintProgressReporter&) = delete;

  void transferStarting() override;
  void blockSent(uint64_t totalBytes) override;
  bool stopRequested() override;
  // No report is sent after this returns.
  void transferEnded() override;

  uint64_t bytesSent() const;

 private:
  void reportLoop();
  // Waits the pause unless the transfer ends first; true while it runs.
  bool pause(std::chrono::milliseconds duration);

  const std::string serverAddress_;
  const uint16_t serverPort_;
  const std::string jobId_;
  const std::function<bool()> stopRequested_;
  const Timings timings_;

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool running_ = false;
  uint64_t bytesSent_ = 0;
  std::thread thread_;
};

}  // namespace client
