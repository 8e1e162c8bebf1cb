// What the other facilities may learn from a process handle of this one.
#pragma once

#include <wintypes.h>

namespace platform {

// The process id behind a handle from OpenProcess (or the current-process
// pseudo-handle) that holds PROCESS_QUERY_INFORMATION or
// PROCESS_QUERY_LIMITED_INFORMATION. 0 with the last error set otherwise:
// ERROR_INVALID_HANDLE for a handle that is not a process, ERROR_ACCESS_DENIED
// for one without a query right.
DWORD queryableProcessId(HANDLE process);

}  // namespace platform
