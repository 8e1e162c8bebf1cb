// A printer on loopback for tests and the demo: it accepts raw TCP jobs (all
// bytes until the peer closes) and LPR jobs (the RFC 1179 "receive a printer
// job" exchange, checked step by step), and records each job it receives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace peers {

struct ReceivedJob {
  enum class Kind { kRaw, kLpr };
  Kind kind = Kind::kRaw;
  std::string queue;        // LPR: the queue named in the receive command
  std::string controlFile;  // LPR: the control file as sent
  std::vector<std::pair<char, std::string>> controlLines;  // LPR: command letter and operand of each line
  std::string controlFileName;  // "cfA..." as named in its subcommand
  std::string dataFileName;     // "dfA..."
  std::string data;             // the document's bytes (none when discarded)
  uint64_t dataSize = 0;        // how many bytes the document had
  // LPR: every departure from the exchange, in words; empty for a sound job.
  std::vector<std::string> protocolErrors;
  bool complete = false;  // LPR: control and data files both received
};

class PrinterReceiver {
 public:
  struct Options {
    uint16_t rawPort = 0;  // 0: any free port
    uint16_t lprPort = 0;
    std::string address = "127.0.0.1";
    // When set, every job is also written to this folder (job-N.data,
    // job-N.control).
    std::optional<std::filesystem::path> outputFolder;
    // When set, a document's bytes are counted and dropped, as a device
    // that prints as fast as the network brings them (for benchmarks).
    bool discardData = false;
  };

  PrinterReceiver();
  explicit PrinterReceiver(Options options);
  ~PrinterReceiver();
  PrinterReceiver(const PrinterReceiver&) = delete;
  PrinterReceiver& operator=(const PrinterReceiver&) = delete;

  uint16_t rawPort() const { return rawPort_; }
  uint16_t lprPort() const { return lprPort_; }

  // LPR receive commands for this queue are refused (a non-zero answer).
  void refuseQueue(const std::string& queue);

  std::vector<ReceivedJob> jobs() const;
  // Waits until at least `count` jobs have been recorded.
  bool waitForJobs(size_t count, std::chrono::milliseconds timeout) const;

 private:
  int listen(uint16_t port, uint16_t* boundPort);
  void acceptLoop(int listenFd, ReceivedJob::Kind kind);
  void serveRaw(int fd);
  void serveLpr(int fd);
  void record(ReceivedJob job);

  Options options_;
  int rawFd_ = -1;
  int lprFd_ = -1;
  uint16_t rawPort_ = 0;
  uint16_t lprPort_ = 0;
  bool stopping_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ReceivedJob> jobs_;
  std::set<std::string> refusedQueues_;
  std::vector<std::thread> threads_;
  std::vector<int> openFds_;
};

}  // namespace peers
