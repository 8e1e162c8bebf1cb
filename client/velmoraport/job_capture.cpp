// The job members: each job the spooler sends to one of the monitor's ports
// is captured (common/job_capture.h) under the monitor lock, so that jobs on
// all ports are captured one at a time at start and end of document.
#include "common/job_capture.h"

#include "monitor_state.h"

namespace velmoraport {

BOOL WINAPI startDocPort(HANDLE port, LPWSTR printerName, DWORD jobId, DWORD, LPBYTE) try {
  auto& entry = *static_cast<PortEntry*>(port);
  MonitorState& state = monitorState();
  std::unique_lock lock(state.lock);
  entry.job.domain = portmonitor::callerDomain();
  const std::u16string printer = printerName ? printerName : u"";
  if (entry.flags & kPortCapturing) {
    lock.unlock();
    state.capture.portLog.writePortLogForJob(printer, jobId, entry.job.domain, "StartDocPort",
                                             "ERROR: StartDocPort was already called");
    return FALSE;
  }
  if (!state.capture.startCapture(entry.job, printer, jobId)) return FALSE;
  entry.flags |= kPortCapturing;
  return TRUE;
} catch (...) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}

BOOL WINAPI writePort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written) try {
  auto& entry = *static_cast<PortEntry*>(port);
  MonitorState& state = monitorState();
  std::lock_guard lock(state.lock);
  return state.capture.writeCapture(entry.job, buffer, size, written);
} catch (...) {
  return TRUE;
}

BOOL WINAPI endDocPort(HANDLE port) try {
  auto& entry = *static_cast<PortEntry*>(port);
  MonitorState& state = monitorState();
  std::lock_guard lock(state.lock);
  state.capture.endCapture(entry.job);
  entry.flags &= ~kPortCapturing;
  return TRUE;
} catch (...) {
  return TRUE;
}

}  // namespace velmoraport
