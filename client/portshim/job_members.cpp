#include "job_members.h"

#include "common/config_store.h"
#include "common/queue_records.h"
#include "shim_state.h"

namespace portshim {
namespace {

// A product job: the printer belongs to a queue (its tag, or a queue that
// names it, which tags it), and the queue is not a local-printer queue.
bool isProductJob(const std::u16string& printerName) {
  const std::u16string queueUuid = getQueueUuidForPrinter(printerName);
  return !queueUuid.empty() && !isLocalPrinterQueue(queueUuid);
}

BOOL passThroughStartDoc(HANDLE port, LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo) {
  const std::string line = "printer name: " + portmonitor::portLogText(printerName ? printerName : u"");
  writePortLog("StartDocPort passthrough begin", line);
  const BOOL result = shimState().tcpmonMembers.pfnStartDocPort(port, printerName, jobId, level, docInfo);
  const DWORD error = GetLastError();
  writePortLog("StartDocPort passthrough end", line + (result == TRUE ? " call succeeded" : " call failed"));
  SetLastError(error);
  return result;
}

// Starts capturing the product job on the port; FALSE leaves the port with
// no entry and the job queued or dealt with as the capture says.
BOOL startCapture(HANDLE port, const std::u16string& printer, DWORD jobId) {
  ShimState& state = shimState();
  PortEntry* entry = nullptr;
  if (!state.capturedPorts.addCapturedPort(port, &entry)) {
    // Passing the job on would print a held job without its release.
    writePortLog("StartDocPort", "Unable to add port to portlist");
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  writePortLog("StartDocPort", "printer name: " + portmonitor::portLogText(printer));
  entry->job.domain = portmonitor::callerDomain();
  if (state.capture.startCapture(entry->job, printer, jobId)) return TRUE;
  const DWORD error = GetLastError();
  state.capturedPorts.removeCapturedPort(port);
  SetLastError(error);
  return FALSE;
}

}  // namespace

BOOL WINAPI FakeStartDocPort::call(HANDLE port, LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo) try {
  ShimState& state = shimState();
  writePortLog(name, "start");
  const std::u16string printer = printerName ? printerName : u"";
  if (state.capturedPorts.findCapturedPort(port)) {
    state.capture.portLog.writePortLogForJob(
        printer, jobId, portmonitor::callerDomain(), name,
        "ERROR: StartDocPort was already called. (printer name: " + portmonitor::portLogText(printer) + ")");
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  if (!isProductJob(printer)) return passThroughStartDoc(port, printerName, jobId, level, docInfo);
  return startCapture(port, printer, jobId);
} catch (...) {
  shimState().capturedPorts.removeCapturedPort(port);
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}

BOOL WINAPI FakeWritePort::call(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written) try {
  ShimState& state = shimState();
  if (PortEntry* entry = state.capturedPorts.findCapturedPort(port)) {
    writePortLog("WritePort this is a Velmora port", "");
    return state.capture.writeCapture(entry->job, buffer, size, written);
  }
  writePortLog("WritePort this is not a Velmora port", "");
  return state.tcpmonMembers.pfnWritePort(port, buffer, size, written);
} catch (...) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}

BOOL WINAPI FakeEndDocPort::call(HANDLE port) try {
  ShimState& state = shimState();
  writePortLog(name, "");
  PortEntry* entry = state.capturedPorts.findCapturedPort(port);
  if (!entry) return state.tcpmonMembers.pfnEndDocPort(port);
  state.capture.endCapture(entry->job);
  state.capturedPorts.removeCapturedPort(port);
  return TRUE;
} catch (...) {
  shimState().capturedPorts.removeCapturedPort(port);
  return TRUE;
}

}  // namespace portshim
