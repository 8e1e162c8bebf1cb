// The owner of a spooler handle (printer, print server or Xcv port), and the
// spooler's size-first protocol of its level calls.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <string>
#include <vector>

#include "common/scoped_handle.h"

// A spooler handle from OpenPrinterW, ended by ClosePrinter.
struct PrinterHandleTraits {
  using Handle = HANDLE;
  static Handle null() { return nullptr; }
  static bool isValid(Handle printer) { return printer != nullptr; }
  static bool close(Handle printer) { return ClosePrinter(printer) != FALSE; }
};
using ScopedPrinter = ScopedGenericHandle<PrinterHandleTraits>;

// The owner opened by name; invalid when the open failed, with the open's
// last error.
class OpenedPrinter : public ScopedPrinter {
 public:
  // Opens the printer with the access asked for; a null name opens the local
  // print server.
  OpenedPrinter(const std::u16string* name, ACCESS_MASK access) {
    std::u16string writableName = name ? *name : std::u16string();  // OpenPrinterW takes a non-const name
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, access};
    open(name ? writableName.data() : nullptr, &defaults);
  }
  OpenedPrinter(const std::u16string& name, ACCESS_MASK access) : OpenedPrinter(&name, access) {}
  // Opens the printer with the spooler's default access (no defaults given).
  explicit OpenedPrinter(const std::u16string& name) {
    std::u16string writableName = name;
    open(writableName.data(), nullptr);
  }

 private:
  void open(LPWSTR name, PRINTER_DEFAULTSW* defaults) {
    HANDLE* handle = receive();
    if (!OpenPrinterW(name, handle, defaults)) *handle = nullptr;
  }
};

// The printer's information at a level (GetPrinterW): the size asked first,
// which must fail with ERROR_INSUFFICIENT_BUFFER and a size, then the data.
// Empty on any failure.
inline std::vector<BYTE> readPrinterInfo(HANDLE printer, DWORD level) {
  DWORD needed = 0;
  if (GetPrinterW(printer, level, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
    return {};
  std::vector<BYTE> buffer(needed);
  if (!GetPrinterW(printer, level, buffer.data(), needed, &needed)) return {};
  return buffer;
}

// A job's JOB_INFO_2W (GetJobW level 2), its size asked first; empty when
// the job is not listed or cannot be read.
inline std::vector<BYTE> readJobInfo(HANDLE printer, DWORD jobId) {
  DWORD needed = 0;
  GetJobW(printer, jobId, 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  if (needed == 0 || !GetJobW(printer, jobId, 2, buffer.data(), needed, &needed)) return {};
  return buffer;
}

// Up to `most` jobs of the printer at level 2 (EnumJobsW from the first),
// asking again while the queue grows between the size and the read; false
// when they cannot be listed.
inline bool listJobs(HANDLE printer, DWORD most, std::vector<BYTE>& buffer, DWORD& count) {
  for (;;) {
    DWORD needed = 0;
    count = 0;
    if (EnumJobsW(printer, 0, most, 2, buffer.empty() ? nullptr : buffer.data(), static_cast<DWORD>(buffer.size()),
                  &needed, &count))
      return true;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    if (needed == 0) return true;  // an empty queue, as some spoolers report it
    if (needed <= buffer.size()) return false;
    buffer.resize(needed);
  }
}

// A spooler text field: empty for a null pointer.
inline std::u16string spoolerText(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }
