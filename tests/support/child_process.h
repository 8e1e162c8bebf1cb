// Tests that need a second process (a value written by one process and read
// by another, a pipe client and server, ...) run this same test program again
// in a child role. The child inherits the machine root.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

using ChildRoleFunction = int (*)(const std::vector<std::string>& args);

struct ChildRoleRegistrar {
  ChildRoleRegistrar(const char* name, ChildRoleFunction function);
};

// Runs the role in a new process and waits; the result is its exit code, or
// 128 + signal when it was killed.
int runChild(const std::string& role, const std::vector<std::string>& args = {});

// A child role started without waiting.
class ChildProcess {
 public:
  ChildProcess(const std::string& role, const std::vector<std::string>& args = {});
  ~ChildProcess();  // kills the child when it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int wait();  // exit code, as runChild
  void kill();
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int status_ = -1;
};

// For a child role that acts as an ordinary local user: lets other accounts
// through the machine root's folder and drops the process to the
// unprivileged account. False when the process cannot (it is not root).
bool becomeOrdinaryUser();

// For a child role: makes this process the named local user (for the
// caller's identity that the platform's servers see), dropping root; false
// when the user is unknown or the change fails.
bool becomeUser(const std::string& user);

// Called by the shared main(): runs the role named on the command line, if
// any, and tells whether one was run.
bool runChildRoleFromCommandLine(int argc, char** argv, int* exitCode);

}  // namespace testsupport

// Defines a child role: TEST_CHILD_ROLE(writer) { ...; return 0; }
#define TEST_CHILD_ROLE(name)                                                                    \
  static int childRole_##name(const std::vector<std::string>& args);                             \
  static ::testsupport::ChildRoleRegistrar childRoleRegistrar_##name(#name, &childRole_##name); \
  static int childRole_##name([[maybe_unused]] const std::vector<std::string>& args)
