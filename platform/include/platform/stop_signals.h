// The stand-in's own processes (the spooler, the service manager) end on
// SIGTERM or SIGINT. The signals are blocked in every thread and taken by
// the one thread that waits for them.
#pragma once

#include <signal.h>

namespace platform {

// Blocks SIGTERM and SIGINT in the calling thread and every thread it
// starts afterwards; call it first in main().
inline sigset_t blockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  return stopSignals;
}

// Waits until one of them arrives.
inline void waitForStopSignal(const sigset_t& stopSignals) {
  int signal = 0;
  sigwait(&stopSignals, &signal);
}

}  // namespace platform
