// Objects that ReadFile, WriteFile and FlushFileBuffers act on: files, pipes,
// sockets-as-files. Each call sets the Win32 last error when it fails.
#pragma once

#include <platform/handles.h>

namespace platform {

class Stream : public virtual KernelObject {
 public:
  virtual bool read(void* buffer, DWORD size, DWORD* got) = 0;
  virtual bool write(const void* data, DWORD size, DWORD* written) = 0;
  virtual bool flush() { return true; }
};

}  // namespace platform
