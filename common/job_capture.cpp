#include "common/job_capture.h"

#include <winspool.h>

#include <algorithm>
#include <vector>

#include "common/account_helpers.h"
#include "common/monitor_pipes.h"
#include "common/opened_printer.h"
#include "common/pipe_codec.h"
#include "common/print_job_message.h"
#include "common/printer_job_blob.h"
#include "common/registry_helpers.h"
#include "common/service_pipe_protocol.h"
#include "common/string_helpers.h"
#include "common/tray_messages.h"

namespace portmonitor {
namespace {

constexpr DWORD kMaxPath = 260;

constexpr DWORD kFollowPrintRedundancy = 2;

void control(HANDLE printer, DWORD jobId, DWORD command) {
  if (printer) SetJobW(printer, jobId, 0, nullptr, command);
}

struct Logon {
  DWORD session = 0, low = 0, high = 0;
};
Logon callerLogon() {
  Logon logon;
  if (!getTokenSessionAndLogonId(true, &logon.session, &logon.low, &logon.high)) logon = {};
  return logon;
}

// Closes the job's spool file and deletes it: the job is not captured.
void discardSpoolFile(CapturedJob& job) {
  job.spoolFile.reset();
  if (!job.spoolFilePath.empty()) DeleteFileW(job.spoolFilePath.c_str());
  job.spoolFilePath.clear();
}

std::vector<uint8_t> preSpoolCheckRequest(const JOB_INFO_2W& info, const std::u16string& domain, const Logon& logon) {
  pipecodec::PipeWriter writer;
  writer.u32(MESSAGE_TYPE_PRE_SPOOL_CHECK).u32(1);
  writer.wide(spoolerText(info.pPrinterName)).wide(spoolerText(info.pUserName)).wide(domain);
  writer.wide(spoolerText(info.pDocument)).wide(spoolerText(info.pMachineName)).wide(spoolerText(info.pNotifyName));
  writer.u32(logon.session).u32(logon.low).u32(logon.high).narrow("").u8(0);
  return writer.take();
}

std::vector<uint8_t> handOverMessage(const CapturedJob& job, const CaptureSettings& settings, const Logon& logon,
                                     const std::string& address, std::vector<uint8_t> blob) {
  PrintJobMessage message;
  message.serverJobUuid = job.checkReplyText;
  message.checkResult = job.checkResult;
  message.spoolerJobId = job.jobId;
  message.userDomain = job.domain;
  message.sessionId = logon.session;
  message.logonIdLow = logon.low;
  message.logonIdHigh = logon.high;
  message.spoolFilePath = job.spoolFilePath;
  message.clientAddress = address;
  message.blob = std::move(blob);
  // Only a job that was checked carries the check's answer.
  const bool checked = settings.preSpoolCheck == 1 && job.checked;
  return encodePrintJobMessage(checked ? MESSAGE_TYPE_PRINT_JOB_CHECKED : MESSAGE_TYPE_PRINT_JOB, message);
}

std::vector<uint8_t> jobBlob(const CapturedJob& job, std::vector<BYTE>& printerBuffer, std::vector<BYTE>& jobBuffer) {
  auto* printer = reinterpret_cast<PRINTER_INFO_2W*>(printerBuffer.data());
  auto* info = reinterpret_cast<JOB_INFO_2W*>(jobBuffer.data());
  if (job.startTotalPages > info->TotalPages) info->TotalPages = job.startTotalPages;
  printer->pDevMode = info->pDevMode;
  DWORD size = 0;
  serializePrinterJobInfo(printer, info, nullptr, 0, &size);
  std::vector<uint8_t> blob(size);
  serializePrinterJobInfo(printer, info, blob.data(), size, &size);
  return blob;
}

// Removes the user's own printer settings for the printer, so that the next
// job starts from the printer's defaults.
void clearUserDevMode(const std::u16string& printerName) {
  ScopedKey key;
  if (regOpenKey(HKEY_CURRENT_USER, u"Printers\\DevModePerUser", 0, KEY_SET_VALUE, key.receive()) != ERROR_SUCCESS)
    return;
  if (RegDeleteValueW(key.get(), printerName.c_str()) == ERROR_SUCCESS) {
    // Programs that show the printer's settings read them again.
    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_DEVMODECHANGE, 0, reinterpret_cast<LPARAM>(printerName.c_str()),
                        SMTO_NORMAL, 1000, &result);
  }
}

}  // namespace

std::u16string callerDomain() {
  DWORD userSize = 0, domainSize = 0;
  getTokenUserAndDomain(nullptr, &userSize, nullptr, &domainSize);
  if (userSize == 0 || domainSize == 0) return {};
  std::vector<WCHAR> user(userSize), domain(domainSize);
  if (!getTokenUserAndDomain(user.data(), &userSize, domain.data(), &domainSize)) return {};
  return domain.data();
}

void ServiceContactMemory::remember(std::deque<DWORD>& ids, DWORD jobId) {
  if (std::find(ids.begin(), ids.end(), jobId) != ids.end()) return;
  if (ids.size() == kRemembered) ids.pop_front();
  ids.push_back(jobId);
}

bool ServiceContactMemory::forget(std::deque<DWORD>& ids, DWORD jobId) {
  auto found = std::find(ids.begin(), ids.end(), jobId);
  if (found == ids.end()) return false;
  ids.erase(found);
  return true;
}

void ServiceContactMemory::handOverFailed(DWORD jobId) {
  std::lock_guard lock(mutex_);
  remember(failedHandOvers_, jobId);
}

bool ServiceContactMemory::takeHandOverFailed(DWORD jobId) {
  std::lock_guard lock(mutex_);
  return forget(failedHandOvers_, jobId);
}

bool ServiceContactMemory::tellUserOnce(DWORD jobId) {
  std::lock_guard lock(mutex_);
  if (std::find(toldUsers_.begin(), toldUsers_.end(), jobId) != toldUsers_.end()) return false;
  remember(toldUsers_, jobId);
  return true;
}

void ServiceContactMemory::handedOver(DWORD jobId) {
  std::lock_guard lock(mutex_);
  forget(toldUsers_, jobId);
  forget(failedHandOvers_, jobId);
}

void MonitorCapture::log(const CapturedJob& job, const char* function, const std::string& message) {
  portLog.writePortLogForJob(job.printerName, job.jobId, job.domain, function, message);
}

// Tells the job's user, once a job, that the service cannot take it.
void MonitorCapture::tellUserNoService(DWORD jobId, DWORD session) {
  if (contacts_.tellUserOnce(jobId)) notifyTrayClient(session, TRAY_REQUEST_NO_SERVICE_CONTACT);
}

// The start of a job that the service cannot take: the job stays queued
// (unless DeleteOnNoContact drops it) and no spool file is made.
void MonitorCapture::refuseStartWithoutService(const CapturedJob& job) {
  log(job, "StartDocPort", "ERROR: no service contact");
  // The user hears of it before the job may go.
  tellUserNoService(job.jobId, callerLogon().session);
  if (settings.deleteOnNoContact == 1) control(OpenedPrinter(job.printerName).get(), job.jobId, JOB_CONTROL_DELETE);
  SetLastError(ERROR_NOT_READY);
}

// A new empty file in the spool folder, opened for writing; false with the
// path "nofile" or an empty path when it could not be made.
bool MonitorCapture::createSpoolFile(CapturedJob& job) {
  WCHAR path[kMaxPath] = {};
  if (GetTempFileNameW(settings.spoolFolder.c_str(), kSpoolFilePrefix, 0, path) == 0) {
    job.spoolFilePath = u"nofile";
    log(job, "StartDocPort", "ERROR: GetTempFileName() failed");
    return false;
  }
  ScopedHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    DeleteFileW(path);  // the empty file GetTempFileNameW made
    return false;
  }
  job.spoolFilePath = path;
  job.spoolFile = std::move(file);
  return true;
}

// Asks the service whether the job may be spooled; false when the capture
// must not go on, with the job and the spool file dealt with.
bool MonitorCapture::runPreSpoolCheck(CapturedJob& job, HANDLE printer, const JOB_INFO_2W& info) {
  const Logon logon = callerLogon();
  if (!sendMonitorRequest(preSpoolCheckRequest(info, job.domain, logon), &job.checkReplyText, &job.checkResult)) {
    log(job, "StartDocPort", "ERROR: no service contact");
    if (settings.deleteOnNoContact == 1) {
      tellUserNoService(job.jobId, logon.session);
      control(printer, job.jobId, JOB_CONTROL_DELETE);
    }
    discardSpoolFile(job);
    return false;
  }
  job.checked = true;
  const int32_t result = job.checkResult;
  if (result == kPreSpoolNoServerAnswer && settings.redundancyMode >= kFollowPrintRedundancy &&
      settings.deleteOnNoContact == 0) {
    discardSpoolFile(job);  // the spooler offers the job again later
    return false;
  }
  if (preSpoolAccepts(result)) return true;
  control(printer, job.jobId, JOB_CONTROL_DELETE);
  discardSpoolFile(job);
  return false;
}

// The page count and, when asked for, the pre-spool check; false when the
// capture does not go on.
bool MonitorCapture::readJobAtStart(CapturedJob& job) {
  OpenedPrinter printer(job.printerName);
  std::vector<BYTE> buffer;
  if (!printer) {
    log(job, "StartDocPort", "ERROR: OpenPrinter() failed");
  } else if (buffer = readJobInfo(printer.get(), job.jobId); buffer.empty()) {
    log(job, "StartDocPort", "ERROR: GetJob() failed");
  } else {
    const auto& info = *reinterpret_cast<const JOB_INFO_2W*>(buffer.data());
    job.startTotalPages = info.TotalPages;
    return settings.preSpoolCheck != 1 || runPreSpoolCheck(job, printer.get(), info);
  }
  if (!settings.refuseUnreadableJob) return true;
  discardSpoolFile(job);  // the job stays queued
  return false;
}

// Hands the closed spool file to the service; true when the service has it.
bool MonitorCapture::handOver(CapturedJob& job, HANDLE printer) {
  auto printerBuffer = readPrinterInfo(printer, 2);
  auto jobBuffer = readJobInfo(printer, job.jobId);
  if (printerBuffer.empty() || jobBuffer.empty()) {
    log(job, "EndDocPort", "ERROR: GetPrinter() or GetJob() failed");
    return false;
  }
  std::vector<uint8_t> blob = jobBlob(job, printerBuffer, jobBuffer);
  const Logon logon = callerLogon();
  uint8_t replyCode = 0;
  std::u16string address;
  if (!askTrayClient(logon.session, TRAY_REQUEST_CLIENT_ADDRESS, &replyCode, &address)) {
    log(job, "EndDocPort", "Could not communicate with tray icon");
    address.clear();
  }
  const std::string addressText = portLogText(address);
  log(job, "EndDocPort", "Getting thin client IP");
  log(job, "EndDocPort", addressText);
  if (!sendMonitorMessage(handOverMessage(job, settings, logon, addressText, std::move(blob)))) {
    log(job, "EndDocPort", "ERROR: no service contact");
    tellUserNoService(job.jobId, logon.session);
    contacts_.handOverFailed(job.jobId);
    return false;
  }
  log(job, "EndDocPort", "end");
  contacts_.handedOver(job.jobId);
  return true;
}

BOOL MonitorCapture::startCapture(CapturedJob& job, const std::u16string& printerName, DWORD jobId) {
  job.printerName = printerName;
  job.jobId = jobId;
  job.spoolFile.reset();  // a capture that never ended leaves its file to close
  job.spoolFilePath.clear();
  job.startTotalPages = 0;
  job.checked = false;
  job.checkReplyText.clear();
  job.checkResult = 0;
  job.writeFailed = false;
  log(job, "StartDocPort", "start");
  // A job whose hand-over has just failed waits one retry interval too, so
  // that no job goes round faster than the spooler's retry pace.
  if (contacts_.takeHandOverFailed(jobId) || !servicePipeExists()) {
    refuseStartWithoutService(job);
    return FALSE;
  }
  if (!createSpoolFile(job)) {
    log(job, "StartDocPort", "ERROR: Unable to open spool file for writing");
    if (settings.deleteOnNoContact == 1) control(OpenedPrinter(printerName).get(), jobId, JOB_CONTROL_DELETE);
    return FALSE;
  }
  const BOOL result = readJobAtStart(job) ? TRUE : FALSE;
  log(job, "StartDocPort end", portLogText(job.spoolFilePath));
  return result;
}

BOOL MonitorCapture::writeCapture(CapturedJob& job, LPBYTE buffer, DWORD size, LPDWORD written) {
  *written = 0;
  if (!job.spoolFile) return TRUE;
  const bool wrote = WriteFile(job.spoolFile.get(), buffer, size, written, nullptr);
  if (wrote && *written == size) return TRUE;
  const DWORD error = wrote ? ERROR_WRITE_FAULT : GetLastError();
  log(job, "WritePort", "ERROR: spool file write error");
  job.writeFailed = true;
  // The spooler treats the job as it treats any port that fails: it reports
  // the error and offers the job again later, when there may be room.
  SetLastError(error);
  return FALSE;
}

void MonitorCapture::endCapture(CapturedJob& job) {
  log(job, "EndDocPort", "start");
  if (!job.spoolFile) {
    log(job, "EndDocPort", "ERROR: no file");
  } else {
    FlushFileBuffers(job.spoolFile.get());
    job.spoolFile.reset();
    if (settings.outputEvent) PulseEvent(settings.outputEvent);
    OpenedPrinter printer(job.printerName);
    if (job.writeFailed) {
      // A partial file is never handed over; the spooler, which saw the
      // failed write, keeps the job for a later pass.
      DeleteFileW(job.spoolFilePath.c_str());
    } else if (!printer) {
      log(job, "EndDocPort", "ERROR: OpenPrinter() failed");
      DeleteFileW(job.spoolFilePath.c_str());
    } else if (handOver(job, printer.get())) {
      control(printer.get(), job.jobId,
              settings.portDeleteJobOnSpoolDone ? JOB_CONTROL_DELETE : JOB_CONTROL_SENT_TO_PRINTER);
    } else {
      // Nothing was handed over: the file goes, the job stays queued unless
      // the setting says to drop it.
      DeleteFileW(job.spoolFilePath.c_str());
      control(printer.get(), job.jobId,
              settings.deleteOnNoContact == 1 ? JOB_CONTROL_DELETE : JOB_CONTROL_RESTART);
    }
  }
  job.spoolFilePath.clear();
  if (settings.clearDevMode == 1) clearUserDevMode(job.printerName);
}

}  // namespace portmonitor
