// What the shim keeps for the life of the spooler process: the Standard
// TCP/IP Port monitor it wraps (tcpmon.dll, its entry and the members it
// supplied), the settings read once at start, the captures with their port
// log, and the ports on which a product job is being captured.
#pragma once

#include <windows.h>
#include <winsplp.h>

#include <string>

#include "captured_ports.h"
#include "common/job_capture.h"

namespace portshim {

inline constexpr const WCHAR* kConfigurationKey = u"SOFTWARE\\Velmora";
// The spool folder must fit Windows' fixed path buffer (MAX_PATH with its NUL).
inline constexpr size_t kMaxSpoolFolderLength = 259;

// The settings, all under HKLM SOFTWARE\Velmora, zero and empty until
// InitializeConfiguration has read them.
struct MonitorConfig {
  DWORD portLog = 0;  // 1 also writes the build banner
  std::u16string portLogUserName;
  DWORD deleteOnNoPipeContact = 0;
  DWORD clearDevMode = 0;
  DWORD preSpoolCheck = 0;
  DWORD redundancyMode = 0;
  std::u16string spoolFolder;
  DWORD portDeleteJobOnSpoolDone = 0;
};

struct ShimState {
  HMODULE tcpmon = nullptr;
  PFN_InitializePrintMonitor2 tcpmonInitialize = nullptr;
  // The members tcpmon.dll supplied within its table's size; the others are
  // null.
  MONITOR2 tcpmonMembers{};
  // The table the spooler gets: a wrapper for each member tcpmon supplied.
  MONITOR2 table{};
  MonitorConfig config;
  portmonitor::MonitorCapture capture;  // with the port log
  CPortList capturedPorts;
};

ShimState& shimState();

// One port-log line without a job record; never throws.
void writePortLog(const char* function, const std::string& message);

// Replaces every member of tcpmon's table by the shim's wrapper in the
// shim's own table, saving tcpmon's; logs which members were wrapped.
void RegisterFakeInterfaces(const MONITOR2& tcpmonTable);

}  // namespace portshim
