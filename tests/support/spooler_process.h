// The spooler stand-in's process for tests that print or manage printers: it
// is started on the test's machine root and stopped (SIGTERM) at the end.
#pragma once

namespace testsupport {

class SpoolerProcess {
 public:
  SpoolerProcess();   // starts it and waits until it answers
  ~SpoolerProcess();  // stops it and waits for its exit
  SpoolerProcess(const SpoolerProcess&) = delete;
  SpoolerProcess& operator=(const SpoolerProcess&) = delete;

  int pid() const { return pid_; }

 private:
  int pid_ = -1;
};

}  // namespace testsupport
