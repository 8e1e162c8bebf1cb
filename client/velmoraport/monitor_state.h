// What the monitor keeps for the life of the spooler process: where its
// settings are, its spool folder and settings (read once at start), its
// ports, its two locks and the event that tells waiters a spool file was
// closed.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

#include "common/job_capture.h"
#include "common/port_log.h"
#include "common/scoped_handle.h"
#include "port_list.h"

namespace velmoraport {

// Pulsed after each captured spool file is closed; WaitForOutput waits on it.
inline constexpr const WCHAR* kOutputEventName = u"HUX Print Monitor";
// The spool folder must fit Windows' fixed path buffer (MAX_PATH with its NUL).
inline constexpr size_t kMaxSpoolFolderLength = 259;

struct MonitorSettings {
  DWORD log = 0;
  std::u16string logUserName;
};

struct MonitorState {
  std::u16string registryRoot;  // relative to HKEY_LOCAL_MACHINE
  MonitorSettings settings;
  // The captures with their settings (the spool folder, clearDevMode,
  // PreSpoolCheck, DeleteOnNoContact, RedundancyMode,
  // PortDeleteJobOnSpoolDone) and the port log.
  portmonitor::MonitorCapture capture;
  // Serialises every member that touches the port list or a port's job.
  std::mutex lock;
  CPortList ports{kMonitorName, kPortDescription};
  ScopedHandle outputEvent;
  HMODULE spoolerLibrary = nullptr;  // SPOOLSS.DLL, loaded on first use
};

MonitorState& monitorState();

// The job members of the monitor table.
BOOL WINAPI startDocPort(HANDLE port, LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo);
BOOL WINAPI writePort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written);
BOOL WINAPI endDocPort(HANDLE port);

}  // namespace velmoraport
