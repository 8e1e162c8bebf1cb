// The spooler process: loads the registered port monitors, serves the
// spooler API to every process of the machine root until SIGTERM or SIGINT,
// then lets the ports finish their current write and shuts the monitors
// down.
//
// STANDIN_SPOOLER_RETRY_MS sets how long a job whose port failed waits
// before it is tried again (5000 ms by default).
#include <platform/shipped_monitors.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "despooler.h"
#include "dispatcher.h"
#include "job_queue.h"
#include "monitor_host.h"

namespace {

void applyRetryInterval() {
  if (const char* value = std::getenv("STANDIN_SPOOLER_RETRY_MS"))
    platform::spooler::JobQueue::instance().setRetryInterval(std::chrono::milliseconds(std::max(0L, std::atol(value))));
}

}  // namespace

int main() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  platform::spooler::Dispatcher dispatcher;
  platform::spooler::registerDirectoryOps(dispatcher);
  platform::spooler::registerPrinterOps(dispatcher);
  platform::spooler::registerPrinterSecurityOps(dispatcher);
  platform::spooler::registerDriverOps(dispatcher);
  platform::spooler::registerPrinterDataOps(dispatcher);
  platform::spooler::registerPortOps(dispatcher);
  platform::spooler::registerJobOps(dispatcher);
  platform::spooler::registerChangeOps(dispatcher);

  platform::IpcServer server(platform::spooler::socketPath(),
                             [&dispatcher](platform::IpcConnection& connection, const platform::Bytes& request) {
                               return dispatcher.dispatch(connection, request);
                             });
  // The ports are there before the first caller can ask for them.
  applyRetryInterval();
  platform::spooler::JobQueue::instance().start();
  platform::spooler::registerShippedMonitors();
  platform::spooler::MonitorHost::instance().loadRegistered();
  if (!server.start()) {
    std::fprintf(stderr, "spoolsv: cannot serve %s (is another spooler running?)\n",
                 platform::spooler::socketPath().c_str());
    platform::spooler::MonitorHost::instance().shutdown();
    return 1;
  }

  int signal = 0;
  sigwait(&stopSignals, &signal);
  platform::spooler::Despooler::instance().shutdown();
  server.stop();
  platform::spooler::MonitorHost::instance().shutdown();
  return 0;
}
