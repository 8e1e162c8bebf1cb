// Sends the jobs to their ports: one worker per port with work, which opens
// the port once, prints one job at a time through the port's monitor on a
// thread that carries the job's submitter, and closes the port when the
// port has nothing left to print.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace platform::spooler {

class Despooler {
 public:
  static Despooler& instance();

  // A job of the port may print: starts the port's worker unless it runs.
  void schedule(const std::u16string& port);
  // Whether a worker has the port (open, or about to be).
  bool isPortOpen(const std::u16string& port);
  // Ends every worker after its current write.
  void shutdown();

 private:
  void work(std::u16string port);

  std::mutex mutex_;
  std::condition_variable workersEnded_;
  std::map<std::u16string, bool> workers_;  // by upper-cased port name
  bool stopping_ = false;
};

}  // namespace platform::spooler
