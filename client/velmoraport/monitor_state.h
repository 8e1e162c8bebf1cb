// What the monitor keeps for the life of the spooler process: where its
// settings are, its spool folder and settings (read once at start), its
// ports, its two locks and the event that tells waiters a spool file was
// closed.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

#include "port_list.h"
#include "port_log.h"

namespace velmoraport {

// Pulsed after each captured spool file is closed; WaitForOutput waits on it.
inline constexpr const WCHAR* kOutputEventName = u"HUX Print Monitor";
inline constexpr const WCHAR* kSpoolFilePrefix = u"Vmr";
// The spool folder must fit Windows' fixed path buffer (MAX_PATH with its NUL).
inline constexpr size_t kMaxSpoolFolderLength = 259;

struct MonitorSettings {
  DWORD log = 0;
  std::u16string logUserName;
  DWORD clearDevMode = 0;
  DWORD preSpoolCheck = 0;
  DWORD deleteOnNoContact = 0;
  DWORD redundancyMode = 0;
  DWORD portDeleteJobOnSpoolDone = 0;
};

struct MonitorState {
  std::u16string registryRoot;  // relative to HKEY_LOCAL_MACHINE
  std::u16string spoolFolder;
  MonitorSettings settings;
  // Serialises every member that touches the port list or a port's job.
  std::mutex lock;
  CPortList ports{kMonitorName, kPortDescription};
  portmonitor::PortLog portLog;
  HANDLE outputEvent = nullptr;
  HMODULE spoolerLibrary = nullptr;  // SPOOLSS.DLL, loaded on first use
};

MonitorState& monitorState();

// The job members of the monitor table.
BOOL WINAPI startDocPort(HANDLE port, LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo);
BOOL WINAPI writePort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written);
BOOL WINAPI endDocPort(HANDLE port);

}  // namespace velmoraport
