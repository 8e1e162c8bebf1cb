// The capture of one job on a port monitor's port, shared by both port
// monitors: at start of document a new spool file in the monitor's spool
// folder and, when the setting asks for it, the pre-spool check with the
// service; the job's bytes written straight to the file; at end of document
// the hand-over to the service, after which the job leaves the spooler's
// queue (or is marked sent to the printer).
//
// A job that cannot be handed over whole stays queued (unless
// DeleteOnNoContact asks to drop it), and no spool file is left behind that
// the service was not told of: a file is handed over only when it is closed
// and every write to it succeeded.
//
// The capture takes no lock of the monitor's: a monitor that serialises its
// ports holds its own lock around the calls. Every log line goes to the
// monitor's port log as a record of the job.
#pragma once

#include <windows.h>

#include <winspool.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "common/port_log.h"
#include "common/scoped_handle.h"

namespace portmonitor {

inline constexpr const WCHAR* kSpoolFilePrefix = u"Vmr";

// What the monitor's settings say about its captures, read once at start.
struct CaptureSettings {
  std::u16string spoolFolder;
  DWORD clearDevMode = 0;
  DWORD preSpoolCheck = 0;
  DWORD deleteOnNoContact = 0;
  DWORD redundancyMode = 0;
  DWORD portDeleteJobOnSpoolDone = 0;
  // A job whose printer or job information cannot be read at start of
  // document is refused (the shim, which cannot tell whether it should
  // capture it) rather than captured without page count and check.
  bool refuseUnreadableJob = false;
  // Pulsed after each spool file is closed, for the waiters of the spool
  // file; none when null.
  HANDLE outputEvent = nullptr;
};

// The job being captured on one port, from start to end of document.
struct CapturedJob {
  std::u16string printerName;
  DWORD jobId = 0;
  std::u16string domain;  // of the submitting user
  ScopedHandle spoolFile;  // open while the job is captured
  std::u16string spoolFilePath;
  DWORD startTotalPages = 0;
  // The pre-spool check of this job, when one was made.
  bool checked = false;
  std::string checkReplyText;
  int32_t checkResult = 0;
  // A write to the spool file failed: the file is not complete.
  bool writeFailed = false;
};

// The domain of the account the calling thread prints for; empty when the
// token cannot be read.
std::u16string callerDomain();

// What the monitor remembers of the jobs the service could not take, by
// spooler job id (unique within the spooler), so that it holds across the
// ports a job is offered on: the job whose hand-over has just failed waits
// one retry interval of the spooler before its next pass, and each job's
// user is told once that the service is missing. Bounded: the oldest ids
// are forgotten first.
class ServiceContactMemory {
 public:
  void handOverFailed(DWORD jobId);
  // Whether the job's last hand-over failed since it was last asked; asking
  // forgets it.
  bool takeHandOverFailed(DWORD jobId);
  // True the first time for a job, until the job is handed over.
  bool tellUserOnce(DWORD jobId);
  void handedOver(DWORD jobId);

 private:
  static constexpr size_t kRemembered = 256;
  static void remember(std::deque<DWORD>& ids, DWORD jobId);
  static bool forget(std::deque<DWORD>& ids, DWORD jobId);

  std::mutex mutex_;
  std::deque<DWORD> failedHandOvers_;
  std::deque<DWORD> toldUsers_;
};

// One monitor's captures: its settings (filled at the monitor's start and
// read-only afterwards), its port log and its memory of the service.
class MonitorCapture {
 public:
  CaptureSettings settings;
  PortLog portLog;

  // Begins capturing the job: the spool file, the job's page count and the
  // pre-spool check. The job's domain is the caller's to fill in first.
  // TRUE when the capture goes on; FALSE when it does not, with no spool
  // file left open or on disk and the job deleted or kept as the settings
  // and the check's answer say. A job that the service cannot take now is
  // not started, so that the spooler's retry interval paces it.
  BOOL startCapture(CapturedJob& job, const std::u16string& printerName, DWORD jobId);

  // Writes the buffer to the spool file in one write, with the count
  // written (TRUE with 0 when no spool file is open). A failed write marks
  // the file incomplete and is FALSE with the write's error (a full spool
  // folder is ERROR_DISK_FULL), so that the spooler sees the job fail.
  BOOL writeCapture(CapturedJob& job, LPBYTE buffer, DWORD size, LPDWORD written);

  // Closes the spool file and hands it to the service; the job then leaves
  // the queue or is marked sent. A file that was not handed over is deleted
  // and the job stays queued (restarted), unless DeleteOnNoContact drops
  // it; an incomplete file is deleted and the job left to the spooler. Clears the user's own printer settings when the setting asks.
  void endCapture(CapturedJob& job);

 private:
  void log(const CapturedJob& job, const char* function, const std::string& message);
  bool createSpoolFile(CapturedJob& job);
  bool readJobAtStart(CapturedJob& job);
  bool runPreSpoolCheck(CapturedJob& job, HANDLE printer, const JOB_INFO_2W& info);
  bool handOver(CapturedJob& job, HANDLE printer);
  void refuseStartWithoutService(const CapturedJob& job);
  void tellUserNoService(DWORD jobId, DWORD session);

  ServiceContactMemory contacts_;
};

}  // namespace portmonitor
