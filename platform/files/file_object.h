// An open file: what a handle from CreateFileW names.
#pragma once

#include "share_modes.h"

#include <platform/stream.h>

namespace platform::files {

class FileObject : public Stream {
 public:
  FileObject(int fd, DWORD access, ShareReservation share);
  ~FileObject() override;

  bool read(void* buffer, DWORD size, DWORD* got) override;
  bool write(const void* data, DWORD size, DWORD* written) override;
  bool flush() override;

  int fd() const { return fd_; }

 private:
  int fd_;
  AccessKinds kinds_;
  ShareReservation share_;
};

}  // namespace platform::files
