/*
 * Starts a program with posix_spawn and holds the constructor until the program replies to a probe
 * on its IPC socket, so a test can use it as soon as the object exists. The destructor sends
 * SIGTERM and waits for the exit. The derived classes only choose the program, the socket and the
 * extra environment settings.
 */
#include "support/platform_process.h"

#include <platform/ipc.h>
#include <platform/service_protocol.h>
#include <platform/spooler_protocol.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "support/wait.h"

extern char** environ;

namespace testsupport {

PlatformProcess::PlatformProcess(const std::string& program, const std::filesystem::path& socket,
                                 const std::vector<std::string>& environment) {
  // The list must be complete before envp takes pointers into its strings, since a later push_back
  // could move them.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
    throw std::runtime_error("cannot start " + program);
  platform::IpcClient probe(socket);
  platform::WireWriter nothing;
  nothing.u32(0xfffffff0);  // no such operation: any reply shows it is up
  // A loaded machine may take its time to start the process: only the hang
  // guard gives up on it.
  bool exited = false;
  // Both a reply and an early exit end the wait with true, so exited has to be looked at before
  // answers.
  const bool answers = eventually([&] {
    if (probe.call(nothing.bytes())) return true;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child still runs, so the polling goes on.
    exited = waitpid(pid_, &status, WNOHANG) == pid_;
    return exited;
  });
  if (exited) throw std::runtime_error(program + " exited at start");
  if (!answers) throw std::runtime_error(program + " does not answer");
}

PlatformProcess::~PlatformProcess() {
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Reaps the child, so that no zombie is left.
  waitpid(pid_, &status, 0);
}

SpoolerProcess::SpoolerProcess(const std::vector<std::string>& environment)
    : PlatformProcess(SPOOLSV_PATH, platform::spooler::socketPath(), environment) {}

ServiceManagerProcess::ServiceManagerProcess(int startTimeoutMs, int controlTimeoutMs)
    : PlatformProcess(SERVICES_PATH, platform::services::socketPath(),
                      {"STANDIN_SERVICE_START_TIMEOUT_MS=" + std::to_string(startTimeoutMs),
                       "STANDIN_SERVICE_CONTROL_TIMEOUT_MS=" + std::to_string(controlTimeoutMs)}) {}

}  // namespace testsupport
