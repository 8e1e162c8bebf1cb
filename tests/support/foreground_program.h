// A program of the system run as a child process in the foreground, as a
// person runs it from a shell: its standard output is collected while it
// runs, and a signal ends it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace testsupport {

class ForegroundProgram {
 public:
  // Starts the program with the arguments; it inherits the environment (and
  // so the machine root).
  ForegroundProgram(const std::string& program, const std::vector<std::string>& args);
  ~ForegroundProgram();  // kills the program when it still runs
  ForegroundProgram(const ForegroundProgram&) = delete;
  ForegroundProgram& operator=(const ForegroundProgram&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // Waits until the output holds the text; false when the program ended, or
  // the hang guard (or the timeout given) passed, first.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = kHangGuard);
  std::string output() const;
  // Sends the signal and waits for the end: the exit code, or -1 when the
  // signal ended the process.
  int stopWith(int signal);
  // Waits for the program to end by itself: its exit code, -1 when a signal
  // ended it, nothing when it still runs at the hang guard.
  std::optional<int> waitForExit();

 private:
  void collect(int fd);

  int pid_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace testsupport
