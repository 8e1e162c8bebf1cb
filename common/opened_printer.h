// A spooler handle (printer, print server or Xcv port) that closes itself,
// and the spooler's size-first protocol of its level calls.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <string>
#include <vector>

class OpenedPrinter {
 public:
  // Opens the printer with the access asked for; a null name opens the local
  // print server.
  OpenedPrinter(const std::u16string* name, ACCESS_MASK access) {
    std::u16string writableName = name ? *name : std::u16string();  // OpenPrinterW takes a non-const name
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, access};
    if (!OpenPrinterW(name ? writableName.data() : nullptr, &handle_, &defaults)) handle_ = nullptr;
  }
  OpenedPrinter(const std::u16string& name, ACCESS_MASK access) : OpenedPrinter(&name, access) {}
  // Opens the printer with the spooler's default access (no defaults given).
  explicit OpenedPrinter(const std::u16string& name) {
    std::u16string writableName = name;
    if (!OpenPrinterW(writableName.data(), &handle_, nullptr)) handle_ = nullptr;
  }
  ~OpenedPrinter() {
    if (handle_) ClosePrinter(handle_);
  }
  OpenedPrinter(const OpenedPrinter&) = delete;
  OpenedPrinter& operator=(const OpenedPrinter&) = delete;

  explicit operator bool() const { return handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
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
