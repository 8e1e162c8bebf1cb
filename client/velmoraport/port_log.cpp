/*
 * Turns an event of a print job into a text record and appends it to the log file. configure sets
 * the path, the switch and the user filter; until it enables the log, nothing is written. For each
 * event the job's details are fetched from the spooler, the filter is applied to the user found
 * there, and only then is the mutex taken for the append.
 */
#include "port_log.h"

#include <winspool.h>

#include <cstdio>
#include <vector>

#include "common/scoped_handle.h"
#include "common/string_helpers.h"

namespace portmonitor {
namespace {

// What the log tells of a job, read through the narrow job call.
struct JobFacts {
  std::string user, document;
  long totalPages = 0;
  int color = 0, copies = 0, duplex = 0, collate = 0, paperSize = 0;
};

// Every failure on the way returns the defaults, so a job that has already gone still gets a
// record.
JobFacts readJobFacts(const std::u16string& printerName, DWORD jobId) {
  JobFacts facts;
  std::u16string name = printerName;
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.data(), &printer, nullptr)) return facts;
  DWORD needed = 0;
  // Asked with no buffer, the call only reports the size. If the job grows before the second call,
  // that one fails and the fields stay empty.
  GetJobA(printer, jobId, 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  if (needed != 0 && GetJobA(printer, jobId, 2, buffer.data(), needed, &needed)) {
    const auto* job = reinterpret_cast<const JOB_INFO_2A*>(buffer.data());
    if (job->pUserName) facts.user = job->pUserName;
    if (job->pDocument) facts.document = job->pDocument;
    // Kept as a signed 32-bit number: 4294967295 is logged as -1.
    facts.totalPages = static_cast<LONG>(job->TotalPages);
    if (const DEVMODEA* mode = job->pDevMode) {
      facts.color = mode->dmColor;
      facts.copies = mode->dmCopies;
      facts.duplex = mode->dmDuplex;
      facts.collate = mode->dmCollate;
      facts.paperSize = mode->dmPaperSize;
    }
  }
  ClosePrinter(printer);
  return facts;
}

std::string timeStamp() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u ", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  return text;
}

// Text that is not valid UTF-16 is logged with losses rather than letting an exception out of a
// port call.
std::string utf8(const std::u16string& text) {
  try {
    return wideToUtf8(text);
  } catch (const std::exception&) {
    return wideToNarrowLossy(text);
  }
}

}  // namespace

void PortLog::configure(const std::u16string& spoolFolder, bool enabled, const std::u16string& userFilter) {
  std::lock_guard lock(mutex_);
  path_ = spoolFolder;
  if (!path_.empty() && path_.back() != u'\\') path_ += u'\\';
  path_ += kPortLogFileName;
  enabled_ = enabled;
  userFilter_ = utf8(userFilter);
}

void PortLog::writePortLogForJob(const std::u16string& printerName, DWORD jobId, const std::u16string& domain,
                          const std::string& function, const std::string& message) {
  if (!enabled_) return;
  std::string record = timeStamp();
  const JobFacts job = printerName.empty() ? JobFacts{} : readJobFacts(printerName, jobId);
  // The comparison is exact, case included. A job whose user could not be read has an empty name,
  // so a filter drops it too.
  if (!userFilter_.empty() && userFilter_ != job.user) return;
  record += function + " " + message + "\n";
  record += "document name: \t" + job.document + "\n";
  record += "printer: \t" + utf8(printerName) + "\n";
  record += "jobid:   \t" + std::to_string(static_cast<int>(jobId)) + "\n";
  record += "username:\t" + job.user + "\n";
  record += "domain:  \t" + utf8(domain) + "\n";
  record += "totalpages:  \t" + std::to_string(job.totalPages) + "\n";
  record += "dmcolor:  \t" + std::to_string(job.color) + "\n";
  record += "dmcopies:  \t" + std::to_string(job.copies) + "\n";
  record += "dmduplex:  \t" + std::to_string(job.duplex) + "\n";
  record += "dmcollate:  \t" + std::to_string(job.collate) + "\n";
  record += "dmpapersize:  \t" + std::to_string(job.paperSize) + "\n";
  if (function == "EndDocPort" && message == "end") record += "\n";

  // Locked only now, so that slow spooler calls for one job do not hold up another's record.
  std::lock_guard lock(mutex_);
  // Append access puts the write at the current end of the file, even when another process has
  // added to it since the open.
  ScopedHandle file(CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return;  // the record is dropped
  DWORD written = 0;
  WriteFile(file.get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
}

}  // namespace portmonitor
