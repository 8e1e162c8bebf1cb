// A printer handle in a process: the spooler's number for the object the
// process opened.
#pragma once

#include <platform/handles.h>

#include <cstdint>

namespace platform::spooler {

struct PrinterHandle : KernelObject {
  explicit PrinterHandle(uint32_t id) : id(id) {}
  uint32_t id;
};

// The spooler's number behind a printer handle; false with
// ERROR_INVALID_HANDLE for any other handle.
inline bool printerHandleId(HANDLE printer, uint32_t* id) {
  auto handle = lookupHandleAs<PrinterHandle>(printer);
  if (!handle) return false;
  *id = handle->id;
  return true;
}

}  // namespace platform::spooler
