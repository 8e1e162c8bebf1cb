// The port log: a plain text file "velmoraportlog.txt" in a monitor's spool
// folder, one record per event of a job (and, in the shim, one line per
// call it passes on), for an administrator who switched it on. Each record
// is built whole and appended in one write, so records of the two monitors
// (which may share the file) never interleave.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

namespace portmonitor {

inline constexpr const WCHAR* kPortLogFileName = u"velmoraportlog.txt";

// A wide text as the monitors write it in narrow fields: UTF-8, or the
// stand-in's lossy narrowing when it is no valid UTF-16.
std::string portLogText(const std::u16string& text);

class PortLog {
 public:
  // The log is written only when `setting` is not 0; job records with a
  // user filter only for jobs of that user. With `setting` exactly 1 the
  // first line of writePortLog in this process is preceded by the banner
  // (when one is given).
  void configure(const std::u16string& spoolFolder, DWORD setting, const std::u16string& userFilter,
                 const std::string& banner = {});

  // One record for a job: the time, the function and the message, then the
  // job's document, printer, id, user, domain, page count and DEVMODE
  // fields as the spooler reports them now (empty or 0 when unreadable).
  void writePortLogForJob(const std::u16string& printerName, DWORD jobId, const std::u16string& domain,
                          const std::string& function, const std::string& message);

  // One line without a job record: the time, the function and the message.
  void writePortLog(const std::string& function, const std::string& message);

 private:
  void append(const std::string& text);

  std::mutex mutex_;  // serialises the appends of this monitor
  std::u16string path_;
  DWORD setting_ = 0;
  std::string userFilter_;  // UTF-8
  std::string banner_;
  bool bannerWritten_ = false;  // once per process, whatever the configuration
};

}  // namespace portmonitor
