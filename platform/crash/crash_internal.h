#pragma once

namespace platform {

// True while the unhandled-exception filter runs: the process must then end
// without flushing buffers whose locks the fault may hold.
bool inCrashHandler();

}  // namespace platform
