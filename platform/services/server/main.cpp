// services.exe: the service control manager of one machine root. It serves
// the service API to every process until SIGTERM or SIGINT, and ends the
// services it started when it ends.
//
// STANDIN_SERVICE_START_TIMEOUT_MS and STANDIN_SERVICE_CONTROL_TIMEOUT_MS
// shorten its waits for tests.
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "manager.h"

namespace {

std::chrono::milliseconds timeoutFrom(const char* variable, std::chrono::milliseconds fallback) {
  const char* value = std::getenv(variable);
  return value && *value ? std::chrono::milliseconds(std::atol(value)) : fallback;
}

}  // namespace

int main() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  platform::services::Timeouts timeouts;
  timeouts.start = timeoutFrom("STANDIN_SERVICE_START_TIMEOUT_MS", timeouts.start);
  timeouts.control = timeoutFrom("STANDIN_SERVICE_CONTROL_TIMEOUT_MS", timeouts.control);
  platform::services::Manager manager(timeouts);
  platform::IpcServer server(platform::services::socketPath(),
                             [&manager](platform::IpcConnection& c, const platform::Bytes& request) {
                               return manager.handle(c, request);
                             });
  if (!server.start()) {
    std::fprintf(stderr, "services: cannot serve %s (is another service manager running?)\n",
                 platform::services::socketPath().c_str());
    return 1;
  }
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.stop();
  return 0;
}
