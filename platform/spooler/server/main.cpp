// The spooler process: serves the spooler API to every process of the
// machine root until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>

#include "dispatcher.h"

int main() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  platform::spooler::Dispatcher dispatcher;
  platform::spooler::registerDirectoryOps(dispatcher);
  platform::spooler::registerPrinterOps(dispatcher);
  platform::spooler::registerDriverOps(dispatcher);

  platform::IpcServer server(platform::spooler::socketPath(),
                             [&dispatcher](platform::IpcConnection& connection, const platform::Bytes& request) {
                               return dispatcher.dispatch(connection, request);
                             });
  if (!server.start()) {
    std::fprintf(stderr, "spoolsv: cannot serve %s (is another spooler running?)\n",
                 platform::spooler::socketPath().c_str());
    return 1;
  }
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.stop();
  return 0;
}
