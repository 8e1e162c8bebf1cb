// The port log: a plain text file "velmoraportlog.txt" in a monitor's spool
// folder, one record per event of a job, for an administrator who switched
// it on. Each record is built whole and appended in one write, so records
// of the two monitors (which may share the file) never interleave.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

namespace portmonitor {

inline constexpr const WCHAR* kPortLogFileName = u"velmoraportlog.txt";

class PortLog {
 public:
  // The log is written only when `enabled`; with a user filter only for jobs
  // of that user.
  void configure(const std::u16string& spoolFolder, bool enabled, const std::u16string& userFilter);

  // One record for a job: the time, the function and the message, then the
  // job's document, printer, id, user, domain, page count and DEVMODE
  // fields as the spooler reports them now (empty or 0 when unreadable).
  void writePortLogForJob(const std::u16string& printerName, DWORD jobId, const std::u16string& domain,
                   const std::string& function, const std::string& message);

 private:
  std::mutex mutex_;  // serialises the appends of this monitor
  std::u16string path_;
  bool enabled_ = false;
  std::string userFilter_;  // UTF-8
};

}  // namespace portmonitor
