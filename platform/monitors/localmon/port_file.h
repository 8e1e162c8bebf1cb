// Where a local port's jobs are written. A device port (LPT1:, COM1:,
// USB001) has a file of its own, C:\Windows\System32\spool\ports\NAME.prn
// (the name without its colon), to which each job is appended, as if the
// device had taken it. FILE: writes each job to the file the document names
// (DOC_INFO_1W pOutputFile), replacing what was there.
#pragma once

#include <wintypes.h>

#include <memory>
#include <string>

namespace localmon {

class PortFile {
 public:
  // The device port's file; nothing, with the Win32 error, when it cannot
  // be opened.
  static std::unique_ptr<PortFile> openDevice(const std::u16string& portName, DWORD* error);
  // A document's output file, a Windows path, opened with the rights of the
  // user the calling thread acts for: the spooler despools as the job's
  // submitter, and a submitter may not write where that user may not.
  static std::unique_ptr<PortFile> openOutput(const std::u16string& windowsPath, DWORD* error);
  ~PortFile();
  PortFile(const PortFile&) = delete;
  PortFile& operator=(const PortFile&) = delete;

  bool write(const BYTE* data, DWORD size, DWORD* written, DWORD* error);
  bool close(DWORD* error);

 private:
  explicit PortFile(int fd) : fd_(fd) {}
  int fd_;
};

// The host file of a device port's job file.
std::u16string devicePortFilePath(const std::u16string& portName);

}  // namespace localmon
