// A spooler handle of this process (printer, print server or Xcv): the
// number the spooler process gave it.
#pragma once

#include <platform/handles.h>

#include <cstdint>

namespace platform::spooler {

struct PrinterHandle : KernelObject {
  explicit PrinterHandle(uint32_t id) : id(id) {}
  uint32_t id;
};

// False with ERROR_INVALID_HANDLE for anything but a spooler handle.
inline bool serverHandleOf(HANDLE printer, uint32_t* id) {
  auto handle = lookupHandleAs<PrinterHandle>(printer);
  if (!handle) return false;
  *id = handle->id;
  return true;
}

}  // namespace platform::spooler
