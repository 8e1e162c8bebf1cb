// The port monitors the spooler hosts: each is registered under
// SYSTEM\CurrentControlSet\Control\Print\Monitors\NAME with its Driver
// library, loaded by InitializePrintMonitor2 (given a full MONITORINIT) or
// else InitializePrintMonitor, and called only through the members its table
// has room for.
#pragma once

#include <winsplp.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::spooler {

inline constexpr const char16_t* kMonitorsKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors";

struct PortEntry {
  std::u16string name;
  std::u16string monitor;
  std::u16string description;
  DWORD type = 0;
};

// One loaded monitor. Every member is safe to call whether or not the
// monitor provides it: a missing member fails with ERROR_NOT_SUPPORTED.
class Monitor {
 public:
  static std::unique_ptr<Monitor> load(const std::u16string& name, const std::u16string& driver, DWORD* error);
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  const std::u16string& name() const { return name_; }

  // The monitor's ports at level 2 (or level 1 when it knows no other).
  std::vector<PortEntry> ports();
  BOOL openPort(const std::u16string& port, HANDLE* handle);
  BOOL closePort(HANDLE port);
  BOOL startDocPort(HANDLE port, const std::u16string& printer, DWORD jobId, const DOC_INFO_1W& doc);
  BOOL writePort(HANDLE port, const BYTE* data, DWORD size, DWORD* written);
  BOOL endDocPort(HANDLE port);
  BOOL addPortEx(DWORD level, BYTE* info, const std::u16string& monitorName);
  BOOL deletePort(const std::u16string& port);
  BOOL xcvOpen(const std::u16string& object, ACCESS_MASK access, HANDLE* xcv);
  DWORD xcvData(HANDLE xcv, const std::u16string& dataName, BYTE* input, DWORD inputSize, BYTE* output,
                DWORD outputSize, DWORD* needed);
  BOOL xcvClose(HANDLE xcv);

 private:
  Monitor() = default;
  bool has(size_t memberOffset) const;

  std::u16string name_;
  HMODULE module_ = nullptr;
  // Exactly one of the two tables, as the monitor returned it.
  LPMONITOR2 monitor2_ = nullptr;
  LPMONITOREX monitorEx_ = nullptr;
  HANDLE hMonitor_ = nullptr;
  std::u16string registryRoot_;
  HKEY registryKey_ = nullptr;
  MONITORINIT init_{};
};

class MonitorHost {
 public:
  static MonitorHost& instance();

  // Loads every registered monitor that is not loaded yet.
  void loadRegistered();
  // Registers a monitor (AddMonitorW) and loads it.
  DWORD add(const std::u16string& name, const std::u16string& driver);
  void shutdown();

  Monitor* find(const std::u16string& name);
  // The monitor whose EnumPorts lists the port.
  Monitor* owner(const std::u16string& port);
  std::vector<PortEntry> allPorts();
  std::vector<std::u16string> names();

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Monitor>> monitors_;
};

}  // namespace platform::spooler
