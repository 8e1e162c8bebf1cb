// The job members: each job the spooler sends to one of the monitor's ports
// becomes a spool file in the spool folder, which is handed to the service
// at end of document. A job that cannot be handed over whole stays queued
// (unless DeleteOnNoContact asks to drop it), and no spool file is left
// behind that the service was not told of.
#include <winspool.h>

#include <utility>
#include <vector>

#include "common/account_helpers.h"
#include "common/pipe_codec.h"
#include "common/print_job_message.h"
#include "common/printer_job_blob.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "common/tray_messages.h"
#include "monitor_pipes.h"
#include "monitor_state.h"

namespace velmoraport {
namespace {

constexpr DWORD kMaxPath = 260;

// The pre-spool results that let a capture go on: the server could not be
// reached (-1), or it accepted the job (0, 2).
constexpr int32_t kServerUnreachable = -1;
bool acceptsCapture(int32_t result) { return result == kServerUnreachable || result == 0 || result == 2; }
constexpr DWORD kFollowPrintRedundancy = 2;

std::string utf8(const std::u16string& text) {
  try {
    return wideToUtf8(text);
  } catch (const std::exception&) {
    return wideToNarrowLossy(text);
  }
}

std::u16string textOf(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(); }

void log(const PortEntry& entry, const char* function, const std::string& message) {
  monitorState().portLog.writePortLogForJob(entry.printerName, entry.jobId, entry.domain, function, message);
}

// A printer handle that closes itself.
class Printer {
 public:
  explicit Printer(const std::u16string& name) {
    std::u16string copy = name;
    if (!OpenPrinterW(copy.data(), &handle_, nullptr)) handle_ = nullptr;
  }
  ~Printer() {
    if (handle_) ClosePrinter(handle_);
  }
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  bool open() const { return handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  void control(DWORD jobId, DWORD command) const {
    if (handle_) SetJobW(handle_, jobId, 0, nullptr, command);
  }

 private:
  HANDLE handle_ = nullptr;
};

// A level-2 spooler record read by the size-then-fill protocol.
template <typename Read>
std::vector<BYTE> readLevel2(Read read) {
  DWORD needed = 0;
  read(nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  if (needed == 0 || !read(buffer.data(), needed, &needed)) return {};
  return buffer;
}

std::vector<BYTE> readJob(const Printer& printer, DWORD jobId) {
  return readLevel2([&](BYTE* buffer, DWORD size, DWORD* needed) {
    return GetJobW(printer.get(), jobId, 2, buffer, size, needed);
  });
}

std::vector<BYTE> readPrinter(const Printer& printer) {
  return readLevel2([&](BYTE* buffer, DWORD size, DWORD* needed) {
    return GetPrinterW(printer.get(), 2, buffer, size, needed);
  });
}

// The domain of the account the calling thread prints for.
std::u16string callerDomain() {
  DWORD userSize = 0, domainSize = 0;
  getTokenUserAndDomain(nullptr, &userSize, nullptr, &domainSize);
  if (userSize == 0 || domainSize == 0) return {};
  std::vector<WCHAR> user(userSize), domain(domainSize);
  if (!getTokenUserAndDomain(user.data(), &userSize, domain.data(), &domainSize)) return {};
  return domain.data();
}

struct Logon {
  DWORD session = 0, low = 0, high = 0;
};
Logon callerLogon() {
  Logon logon;
  if (!getTokenSessionAndLogonId(true, &logon.session, &logon.low, &logon.high)) logon = {};
  return logon;
}

// Tells the job's user, once a job, that the service cannot take it.
void tellUserNoService(PortEntry& entry, DWORD session) {
  if (entry.toldNoServiceJob == entry.jobId) return;
  entry.toldNoServiceJob = entry.jobId;
  portmonitor::notifyTrayClient(session, TRAY_REQUEST_NO_SERVICE_CONTACT);
}

// A job that the service cannot take now is not started: the spooler keeps
// it and offers it again after its retry interval. A job whose hand-over
// failed at the end of its last pass waits one interval too, so that no job
// goes round faster than the spooler's retry pace.
bool serviceCanTakeJob(PortEntry& entry) {
  const bool handOverJustFailed = std::exchange(entry.handOverFailedJob, 0) == entry.jobId;
  return !handOverJustFailed && portmonitor::servicePipeExists();
}

// The start of a job that the service cannot take: the job stays queued
// (unless DeleteOnNoContact drops it) and no spool file is made.
void refuseStartWithoutService(PortEntry& entry) {
  log(entry, "StartDocPort", "ERROR: no service contact");
  if (monitorState().settings.deleteOnNoContact == 1) Printer(entry.printerName).control(entry.jobId, JOB_CONTROL_DELETE);
  tellUserNoService(entry, callerLogon().session);
  SetLastError(ERROR_NOT_READY);
}

// Closes the entry's spool file and deletes it: the job is not captured.
void discardSpoolFile(PortEntry& entry) {
  if (entry.spoolFile) CloseHandle(entry.spoolFile);
  entry.spoolFile = nullptr;
  if (!entry.spoolFilePath.empty()) DeleteFileW(entry.spoolFilePath.c_str());
  entry.spoolFilePath.clear();
  entry.flags &= ~kPortCapturing;
}

// A new empty file in the spool folder, opened for writing; false with the
// path "nofile" or an empty path when it could not be made.
bool createSpoolFile(PortEntry& entry) {
  WCHAR path[kMaxPath] = {};
  if (GetTempFileNameW(monitorState().spoolFolder.c_str(), kSpoolFilePrefix, 0, path) == 0) {
    entry.spoolFilePath = u"nofile";
    log(entry, "StartDocPort", "ERROR: GetTempFileName() failed");
    return false;
  }
  entry.spoolFilePath = path;
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DeleteFileW(path);  // the empty file GetTempFileNameW made
    return false;
  }
  entry.spoolFile = file;
  return true;
}

std::vector<uint8_t> preSpoolCheckRequest(const JOB_INFO_2W& job, const std::u16string& domain, const Logon& logon) {
  pipecodec::PipeWriter writer;
  writer.u32(MESSAGE_TYPE_PRE_SPOOL_CHECK).u32(1);
  writer.wide(textOf(job.pPrinterName)).wide(textOf(job.pUserName)).wide(domain);
  writer.wide(textOf(job.pDocument)).wide(textOf(job.pMachineName)).wide(textOf(job.pNotifyName));
  writer.u32(logon.session).u32(logon.low).u32(logon.high).narrow("").u8(0);
  return writer.take();
}

// Asks the service whether the job may be spooled; false when the capture
// must not go on, with the job and the spool file dealt with.
bool runPreSpoolCheck(PortEntry& entry, const Printer& printer, const JOB_INFO_2W& job) {
  const MonitorSettings& settings = monitorState().settings;
  const Logon logon = callerLogon();
  if (!portmonitor::sendMonitorRequest(preSpoolCheckRequest(job, entry.domain, logon), &entry.checkReplyText,
                                       &entry.checkResult)) {
    log(entry, "StartDocPort", "ERROR: no service contact");
    if (settings.deleteOnNoContact == 1) {
      printer.control(entry.jobId, JOB_CONTROL_DELETE);
      portmonitor::notifyTrayClient(logon.session, TRAY_REQUEST_NO_SERVICE_CONTACT);
    }
    discardSpoolFile(entry);
    return false;
  }
  entry.checked = true;
  const int32_t result = entry.checkResult;
  if (result == kServerUnreachable && settings.redundancyMode >= kFollowPrintRedundancy &&
      settings.deleteOnNoContact == 0) {
    discardSpoolFile(entry);  // the spooler offers the job again later
    return false;
  }
  if (acceptsCapture(result)) return true;
  printer.control(entry.jobId, JOB_CONTROL_DELETE);
  discardSpoolFile(entry);
  return false;
}

std::vector<uint8_t> handOverMessage(const PortEntry& entry, const Logon& logon, const std::string& address,
                                     std::vector<uint8_t> blob) {
  PrintJobMessage message;
  message.serverJobUuid = entry.checkReplyText;
  message.checkResult = entry.checkResult;
  message.spoolerJobId = entry.jobId;
  message.userDomain = entry.domain;
  message.sessionId = logon.session;
  message.logonIdLow = logon.low;
  message.logonIdHigh = logon.high;
  message.spoolFilePath = entry.spoolFilePath;
  message.clientAddress = address;
  message.blob = std::move(blob);
  // Only a job that was checked carries the check's answer.
  const bool checked = monitorState().settings.preSpoolCheck == 1 && entry.checked;
  return encodePrintJobMessage(checked ? MESSAGE_TYPE_PRINT_JOB_CHECKED : MESSAGE_TYPE_PRINT_JOB, message);
}

std::vector<uint8_t> jobBlob(const PortEntry& entry, std::vector<BYTE>& printerBuffer, std::vector<BYTE>& jobBuffer) {
  auto* printer = reinterpret_cast<PRINTER_INFO_2W*>(printerBuffer.data());
  auto* job = reinterpret_cast<JOB_INFO_2W*>(jobBuffer.data());
  if (entry.startTotalPages > job->TotalPages) job->TotalPages = entry.startTotalPages;
  printer->pDevMode = job->pDevMode;
  DWORD size = 0;
  serializePrinterJobInfo(printer, job, nullptr, 0, &size);
  std::vector<uint8_t> blob(size);
  serializePrinterJobInfo(printer, job, blob.data(), size, &size);
  return blob;
}

// Hands the closed spool file to the service; true when the service has it.
bool handOver(PortEntry& entry, const Printer& printer) {
  auto printerBuffer = readPrinter(printer);
  auto jobBuffer = readJob(printer, entry.jobId);
  if (printerBuffer.empty() || jobBuffer.empty()) {
    log(entry, "EndDocPort", "ERROR: GetPrinter() or GetJob() failed");
    return false;
  }
  std::vector<uint8_t> blob = jobBlob(entry, printerBuffer, jobBuffer);
  const Logon logon = callerLogon();
  uint8_t replyCode = 0;
  std::u16string address;
  if (!portmonitor::askTrayClient(logon.session, TRAY_REQUEST_CLIENT_ADDRESS, &replyCode, &address)) {
    log(entry, "EndDocPort", "Could not communicate with tray icon");
    address.clear();
  }
  const std::string addressText = utf8(address);
  log(entry, "EndDocPort", "Getting thin client IP");
  log(entry, "EndDocPort", addressText);
  if (!portmonitor::sendMonitorMessage(handOverMessage(entry, logon, addressText, std::move(blob)))) {
    log(entry, "EndDocPort", "ERROR: no service contact");
    tellUserNoService(entry, logon.session);
    entry.handOverFailedJob = entry.jobId;
    return false;
  }
  log(entry, "EndDocPort", "end");
  entry.toldNoServiceJob = 0;
  return true;
}

// Removes the user's own printer settings for the printer, so that the next
// job starts from the printer's defaults.
void clearUserDevMode(const std::u16string& printerName) {
  HKEY key = nullptr;
  if (regOpenKey(HKEY_CURRENT_USER, u"Printers\\DevModePerUser", 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  if (RegDeleteValueW(key, printerName.c_str()) == ERROR_SUCCESS) {
    // Programs that show the printer's settings read them again.
    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_DEVMODECHANGE, 0, reinterpret_cast<LPARAM>(printerName.c_str()),
                        SMTO_NORMAL, 1000, &result);
  }
  RegCloseKey(key);
}

}  // namespace

BOOL WINAPI startDocPort(HANDLE port, LPWSTR printerName, DWORD jobId, DWORD, LPBYTE) try {
  auto& entry = *static_cast<PortEntry*>(port);
  MonitorState& state = monitorState();
  std::unique_lock lock(state.lock);
  entry.domain = callerDomain();
  if (entry.flags & kPortCapturing) {
    lock.unlock();
    state.portLog.writePortLogForJob(textOf(printerName), jobId, entry.domain, "StartDocPort",
                              "ERROR: StartDocPort was already called");
    return FALSE;
  }
  entry.printerName = textOf(printerName);
  entry.jobId = jobId;
  entry.checked = false;
  entry.checkReplyText.clear();
  entry.checkResult = 0;
  entry.writeFailed = false;
  log(entry, "StartDocPort", "start");
  if (!serviceCanTakeJob(entry)) {
    refuseStartWithoutService(entry);
    return FALSE;
  }

  if (!createSpoolFile(entry)) {
    log(entry, "StartDocPort", "ERROR: Unable to open spool file for writing");
    entry.flags &= ~kPortCapturing;
    entry.spoolFile = nullptr;
    if (entry.spoolFilePath != u"nofile") entry.spoolFilePath.clear();
    if (state.settings.deleteOnNoContact == 1) Printer(entry.printerName).control(jobId, JOB_CONTROL_DELETE);
    return FALSE;
  }
  entry.flags |= kPortCapturing;
  entry.startTotalPages = 0;

  BOOL result = TRUE;
  Printer printer(entry.printerName);
  if (!printer.open()) {
    log(entry, "StartDocPort", "ERROR: OpenPrinter() failed");
  } else if (auto jobBuffer = readJob(printer, jobId); jobBuffer.empty()) {
    log(entry, "StartDocPort", "ERROR: GetJob() failed");
  } else {
    const auto& job = *reinterpret_cast<const JOB_INFO_2W*>(jobBuffer.data());
    entry.startTotalPages = job.TotalPages;
    if (state.settings.preSpoolCheck == 1 && !runPreSpoolCheck(entry, printer, job)) result = FALSE;
  }
  const std::string path = utf8(entry.spoolFilePath);
  lock.unlock();
  state.portLog.writePortLogForJob(entry.printerName, jobId, entry.domain, "StartDocPort end", path);
  return result;
} catch (...) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}

BOOL WINAPI writePort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written) try {
  auto& entry = *static_cast<PortEntry*>(port);
  *written = 0;
  std::lock_guard lock(monitorState().lock);
  if (!entry.spoolFile) return TRUE;
  if (WriteFile(entry.spoolFile, buffer, size, written, nullptr) && *written == size) return TRUE;
  log(entry, "WritePort", "ERROR: spool file write error");
  entry.writeFailed = true;
  Printer printer(entry.printerName);
  printer.control(entry.jobId, JOB_CONTROL_RESTART);
  printer.control(entry.jobId, JOB_CONTROL_PAUSE);
  return TRUE;
} catch (...) {
  return TRUE;
}

BOOL WINAPI endDocPort(HANDLE port) try {
  auto& entry = *static_cast<PortEntry*>(port);
  MonitorState& state = monitorState();
  std::lock_guard lock(state.lock);
  log(entry, "EndDocPort", "start");
  if (!entry.spoolFile) {
    log(entry, "EndDocPort", "ERROR: no file");
  } else {
    FlushFileBuffers(entry.spoolFile);
    CloseHandle(entry.spoolFile);
    entry.spoolFile = nullptr;
    PulseEvent(state.outputEvent);
    entry.flags &= ~kPortCapturing;
    Printer printer(entry.printerName);
    if (entry.writeFailed) {
      // A partial file is never handed over; the job waits, restarted and
      // paused, for whoever resumes it.
      DeleteFileW(entry.spoolFilePath.c_str());
    } else if (!printer.open()) {
      log(entry, "EndDocPort", "ERROR: OpenPrinter() failed");
      DeleteFileW(entry.spoolFilePath.c_str());
    } else if (handOver(entry, printer)) {
      printer.control(entry.jobId,
                      state.settings.portDeleteJobOnSpoolDone ? JOB_CONTROL_DELETE : JOB_CONTROL_SENT_TO_PRINTER);
    } else {
      // Nothing was handed over: the file goes, the job stays queued unless
      // the setting says to drop it.
      DeleteFileW(entry.spoolFilePath.c_str());
      printer.control(entry.jobId, state.settings.deleteOnNoContact == 1 ? JOB_CONTROL_DELETE : JOB_CONTROL_RESTART);
    }
  }
  entry.spoolFilePath.clear();
  if (state.settings.clearDevMode == 1) clearUserDevMode(entry.printerName);
  return TRUE;
} catch (...) {
  return TRUE;
}

}  // namespace velmoraport
