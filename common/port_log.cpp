/*
 * Appends time-stamped records to a log file in the spool folder. configure sets the path, the
 * setting, the user filter and the banner, so it comes before the writers; a setting of 0 silences
 * both. Each writer builds its text first and takes the mutex only around append, which opens and
 * closes the file for each record.
 */
#include "common/port_log.h"

#include <winspool.h>

#include <cstdio>
#include <vector>

#include "common/opened_printer.h"
#include "common/scoped_handle.h"
#include "common/string_helpers.h"

namespace portmonitor {
namespace {

// What the log tells of a job, read through the narrow job call.
struct JobFacts {
  // These defaults are what the log shows, as blanks and zeros, when the job cannot be read.
  std::string user, document;
  long totalPages = 0;
  int color = 0, copies = 0, duplex = 0, collate = 0, paperSize = 0;
};

JobFacts readJobFacts(const std::u16string& printerName, DWORD jobId) {
  JobFacts facts;
  const OpenedPrinter printer(printerName);
  if (!printer) return facts;
  DWORD needed = 0;
  // Called for the size alone, which also covers the strings and the DEVMODE that the structure
  // points to.
  GetJobA(printer.get(), jobId, 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  if (needed != 0 && GetJobA(printer.get(), jobId, 2, buffer.data(), needed, &needed)) {
    const auto* job = reinterpret_cast<const JOB_INFO_2A*>(buffer.data());
    // The pointers lead into `buffer`, so the texts are copied before it goes away.
    if (job->pUserName) facts.user = job->pUserName;
    if (job->pDocument) facts.document = job->pDocument;
    // Made signed, so a count of 0xFFFFFFFF is logged as -1.
    facts.totalPages = static_cast<LONG>(job->TotalPages);
    if (const DEVMODEA* mode = job->pDevMode) {
      facts.color = mode->dmColor;
      facts.copies = mode->dmCopies;
      facts.duplex = mode->dmDuplex;
      facts.collate = mode->dmCollate;
      facts.paperSize = mode->dmPaperSize;
    }
  }
  return facts;
}

std::string timeStamp() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char text[64];
  // The trailing space lets the function name follow directly.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u ", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  return text;
}

// The banner's lines: the banner between two rules.
std::string framed(const std::string& banner) {
  const std::string rule(38, '-');
  return rule + "\n" + banner + "\n" + rule + "\n";
}

}  // namespace

std::string portLogText(const std::u16string& text) {
  try {
    return wideToUtf8(text);
  } catch (const std::exception&) {
    return wideToNarrowLossy(text);
  }
}

void PortLog::configure(const std::u16string& spoolFolder, DWORD setting, const std::u16string& userFilter,
                        const std::string& banner) {
  std::lock_guard lock(mutex_);
  path_ = spoolFolder;
  // A folder given with or without its final backslash yields the same path; an empty folder
  // leaves the file name alone.
  if (!path_.empty() && path_.back() != u'\\') path_ += u'\\';
  path_ += kPortLogFileName;
  setting_ = setting;
  userFilter_ = portLogText(userFilter);
  banner_ = banner;
}

void PortLog::writePortLogForJob(const std::u16string& printerName, DWORD jobId, const std::u16string& domain,
                                 const std::string& function, const std::string& message) {
  if (setting_ == 0) return;
  // Stamped before the spooler is asked, so that a slow answer does not shift the recorded time.
  std::string record = timeStamp();
  const JobFacts job = printerName.empty() ? JobFacts{} : readJobFacts(printerName, jobId);
  // The match is exact, including case. With a filter set, a job whose user could not be read is
  // left out, since its name is empty.
  if (!userFilter_.empty() && userFilter_ != job.user) return;
  record += function + " " + message + "\n";
  record += "document name: \t" + job.document + "\n";
  record += "printer: \t" + portLogText(printerName) + "\n";
  record += "jobid:   \t" + std::to_string(static_cast<int>(jobId)) + "\n";
  record += "username:\t" + job.user + "\n";
  record += "domain:  \t" + portLogText(domain) + "\n";
  record += "totalpages:  \t" + std::to_string(job.totalPages) + "\n";
  record += "dmcolor:  \t" + std::to_string(job.color) + "\n";
  record += "dmcopies:  \t" + std::to_string(job.copies) + "\n";
  record += "dmduplex:  \t" + std::to_string(job.duplex) + "\n";
  record += "dmcollate:  \t" + std::to_string(job.collate) + "\n";
  record += "dmpapersize:  \t" + std::to_string(job.paperSize) + "\n";
  // A blank line sets the finished job apart from what follows.
  if (function == "EndDocPort" && message == "end") record += "\n";
  // Locked only now, so the spooler calls above do not hold up other threads' records.
  std::lock_guard lock(mutex_);
  append(record);
}

void PortLog::writePortLog(const std::string& function, const std::string& message) {
  if (setting_ == 0) return;
  const std::string line = timeStamp() + function + " " + message + "\n";
  std::lock_guard lock(mutex_);
  if (setting_ == 1 && !banner_.empty() && !bannerWritten_) {
    // Banner and line go out in one append under the lock, so no other thread's record comes
    // between them.
    append(framed(banner_) + line);
    bannerWritten_ = true;
  } else {
    append(line);
  }
}

// Called with the lock held.
void PortLog::append(const std::string& text) {
  // With append access alone, Windows puts each write at the current end of the file, also while
  // another process has the log open, which the sharing flags permit.
  ScopedHandle file(CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return;  // the record is dropped
  DWORD written = 0;
  WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace portmonitor
