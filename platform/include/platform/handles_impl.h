/*
 * Looks up a handle and downcasts its object; one of another type gives null with
 * ERROR_INVALID_HANDLE, like an unknown handle.
 */
#pragma once

#include <errhandlingapi.h>
#include <winerror.h>

namespace platform {

template <typename T>
std::shared_ptr<T> lookupHandleAs(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(lookupHandle(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace platform
