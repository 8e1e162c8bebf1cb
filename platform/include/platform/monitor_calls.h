// How a port monitor's members end: a BOOL and the thread's last error, and
// nothing thrown across the library boundary to the spooler.
#pragma once

#include <errhandlingapi.h>
#include <winerror.h>
#include <wintypes.h>

#include <new>

namespace platform {

inline BOOL failCall(DWORD error) {
  SetLastError(error);
  return FALSE;
}

inline BOOL succeedCall() {
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Runs a member's body; an exception becomes `onError` with
// ERROR_NOT_ENOUGH_MEMORY or ERROR_GEN_FAILURE.
template <typename Result, typename Body>
Result guardedCall(Result onError, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  } catch (...) {
    SetLastError(ERROR_GEN_FAILURE);
  }
  return onError;
}

}  // namespace platform
