// A look at an event's or mutex's waiters, so that tests of PulseEvent can
// start pulsing once the waiters they mean are waiting.
#pragma once

#include <wintypes.h>

namespace platform {

// The number of threads, in any process, waiting on the object now; -1 for
// a handle that is not an event or mutex.
int waitingThreads(HANDLE object);

}  // namespace platform
