// services.exe: the service control manager of one machine root. It serves
// the service API to every process until SIGTERM or SIGINT, and ends the
// services it started when it ends.
//
// STANDIN_SERVICE_START_TIMEOUT_MS and STANDIN_SERVICE_CONTROL_TIMEOUT_MS
// shorten its waits for tests.
#include <platform/stop_signals.h>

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
  const sigset_t stopSignals = platform::blockStopSignals();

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
  platform::waitForStopSignal(stopSignals);
  server.stop();
  return 0;
}
