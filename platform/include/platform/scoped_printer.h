// A spooler handle that closes itself, for the stand-in's own tools (the
// printer administration tool, the printer tool): an empty name opens the
// local print server.
#pragma once

#include <winspool.h>

#include <string>

namespace platform {

class ScopedPrinter {
 public:
  ScopedPrinter(std::u16string name, ACCESS_MASK access) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    if (!OpenPrinterW(name.empty() ? nullptr : name.data(), &handle_, &defaults)) handle_ = nullptr;
  }
  ~ScopedPrinter() {
    if (handle_) ClosePrinter(handle_);
  }
  ScopedPrinter(const ScopedPrinter&) = delete;
  ScopedPrinter& operator=(const ScopedPrinter&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace platform
