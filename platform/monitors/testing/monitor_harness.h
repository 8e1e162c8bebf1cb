// A stand-in for the spooler's side of the monitor interface, for monitor
// tests: it loads a monitor's library with LoadLibraryA, as the spooler
// loads the library a monitor's Driver value names, and initialises it
// through its InitializePrintMonitor2 with a
// MONITORINIT whose key functions are the registry stand-in's, rooted at the
// monitor's key HKLM\SYSTEM\CurrentControlSet\Control\Print\Monitors\NAME,
// and shuts it down at the end.
#pragma once

#include <winsplp.h>

#include <string>
#include <vector>

namespace monitortest {

// The monitor key functions over RegCreateKeyExW and the other registry
// calls; the key handles are HKEYs.
const MONITORREG& registryFunctions();

std::u16string monitorKeyPath(const std::u16string& monitorName);
// Removes the monitor's key with everything under it, for a test that wants
// a monitor without settings.
void deleteMonitorKey(const std::u16string& monitorName);

class MonitorHost {
 public:
  // `library` as LoadLibraryA takes it: a module name or a full path.
  MonitorHost(const char* library, const std::u16string& monitorName);
  ~MonitorHost();
  MonitorHost(const MonitorHost&) = delete;
  MonitorHost& operator=(const MonitorHost&) = delete;

  const MONITOR2& table() const { return *table_; }
  HANDLE monitor() const { return monitor_; }
  // Shuts the monitor down now rather than at the end. Its table may be gone
  // afterwards (table() must not be called again): a test that calls the
  // members of a shut-down monitor keeps a copy of the table first.
  void shutdown();

  // EnumPorts at level 2: the port names, or nothing when it fails.
  std::vector<PORT_INFO_2W> ports(std::vector<BYTE>& storage) const;

  // One document through OpenPort, StartDocPort (DOC_INFO_1W), WritePort in
  // pieces of `chunk` bytes, EndDocPort and ClosePort. FALSE at the first
  // member that fails, with its last error in *error.
  bool print(const std::u16string& port, DWORD jobId, const std::u16string& document, const std::string& data,
             DWORD* error, size_t chunk = 4096, const std::u16string* outputFile = nullptr) const;

 private:
  HMODULE module_ = nullptr;
  HKEY root_ = nullptr;
  MONITORINIT init_{};
  HANDLE monitor_ = nullptr;
  LPMONITOR2 table_ = nullptr;
};

// The same for a monitor of the legacy interface: its InitializePrintMonitor
// is given the monitor's key path (relative to HKEY_LOCAL_MACHINE) and
// returns a MONITOREX; the library is freed at the end.
class MonitorExHost {
 public:
  // Throws when the library does not load; a monitor that refuses to start
  // leaves table() null with its last error in initError().
  MonitorExHost(const char* library, const std::u16string& monitorName);
  ~MonitorExHost();
  MonitorExHost(const MonitorExHost&) = delete;
  MonitorExHost& operator=(const MonitorExHost&) = delete;

  const MONITOREX* table() const { return table_; }
  const MONITOR& members() const { return table_->Monitor; }
  DWORD initError() const { return initError_; }
  HMODULE module() const { return module_; }

  // EnumPorts at level 2, as MonitorHost::ports.
  std::vector<PORT_INFO_2W> ports(std::vector<BYTE>& storage) const;

 private:
  HMODULE module_ = nullptr;
  LPMONITOREX table_ = nullptr;
  DWORD initError_ = 0;
};

}  // namespace monitortest
