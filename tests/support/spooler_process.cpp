/*
 * Runs the spooler as a child process: the constructor returns once a probe gets a reply, and the
 * destructor stops the child and reaps it.
 */
#include "support/spooler_process.h"

#include <platform/spooler_protocol.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace testsupport {

SpoolerProcess::SpoolerProcess() {
  char* argv[] = {const_cast<char*>(SPOOLSV_PATH), nullptr};
  if (posix_spawn(&pid_, SPOOLSV_PATH, nullptr, nullptr, argv, environ) != 0)
    throw std::runtime_error("cannot start the spooler");
  platform::IpcClient probe(platform::spooler::socketPath());
  platform::WireWriter nothing;
  nothing.u32(0);
  // With 5 ms of sleep after each failed probe, 1000 tries give the spooler at least 5 seconds.
  for (int i = 0; i < 1000; ++i) {
    if (probe.call(nothing.bytes())) return;
    int status = 0;
    // A child that has ended can never answer, so this fails at once.
    if (waitpid(pid_, &status, WNOHANG) == pid_) throw std::runtime_error("the spooler exited at start");
    usleep(5000);
  }
  throw std::runtime_error("the spooler does not answer");
}

SpoolerProcess::~SpoolerProcess() {
  ::kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

}  // namespace testsupport
