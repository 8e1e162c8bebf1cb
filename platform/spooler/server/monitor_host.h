// The port monitors the spooler hosts: each is registered under
// SYSTEM\CurrentControlSet\Control\Print\Monitors\NAME with its Driver
// library, loaded by InitializePrintMonitor2 (given a full MONITORINIT) or
// else InitializePrintMonitor, and called only through the members its table
// has room for.
#pragma once

#include <winsplp.h>

#include <memory>
#include <mutex>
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
// monitor provides it: a missing member fails with ERROR_NOT_SUPPORTED. The
// monitor's own last error is left on the thread.
class Monitor {
 public:
  // Loads the library and initialises it; null with the reason in *error.
  static std::unique_ptr<Monitor> load(const std::u16string& name, const std::u16string& driver, DWORD* error);
  ~Monitor();  // Shutdown, then the library is freed
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  const std::u16string& name() const { return name_; }

  // The monitor's ports at level 2 (or level 1 when it knows no other);
  // false with the monitor's error when it cannot list them.
  bool ports(std::vector<PortEntry>* ports, DWORD* error);
  BOOL openPort(const std::u16string& port, HANDLE* handle);
  BOOL closePort(HANDLE port);
  BOOL startDocPort(HANDLE port, const std::u16string& printer, DWORD jobId, DOC_INFO_1W* doc);
  BOOL writePort(HANDLE port, BYTE* data, DWORD size, DWORD* written);
  BOOL endDocPort(HANDLE port);
  BOOL addPortEx(DWORD level, BYTE* info);
  BOOL deletePort(const std::u16string& port);
  // `object` is the port's name, or null for the monitor itself.
  BOOL xcvOpen(const std::u16string* object, ACCESS_MASK access, HANDLE* xcv);
  DWORD xcvData(HANDLE xcv, const std::u16string& dataName, BYTE* input, DWORD inputSize, BYTE* output,
                DWORD outputSize, DWORD* needed);
  BOOL xcvClose(HANDLE xcv);

 private:
  Monitor() = default;
  // The member when the monitor's table reaches it and fills it, else null.
  template <typename F>
  F member2(F MONITOR2::*member) const;
  template <typename F>
  F member(F MONITOR::*member) const;
  bool initialise(DWORD* error);

  std::u16string name_;
  HMODULE module_ = nullptr;
  // Exactly one of the two tables, as the monitor returned it.
  LPMONITOR2 monitor2_ = nullptr;
  LPMONITOREX monitorEx_ = nullptr;
  HANDLE hMonitor_ = nullptr;
  std::u16string registryRoot_;  // relative to HKLM; the legacy monitors keep it
  HKEY registryKey_ = nullptr;
  MONITORINIT init_{};
};

class MonitorHost {
 public:
  static MonitorHost& instance();

  // Loads every registered monitor that is not loaded yet; a monitor that
  // does not load is left out (and tried again at the next start).
  void loadRegistered();
  // Registers a monitor (AddMonitorW) and loads it; the registration is
  // undone when it does not load.
  DWORD add(const std::u16string& name, const std::u16string& driver);
  // Shuts every monitor down and frees it (spooler stop).
  void shutdown();

  std::shared_ptr<Monitor> find(const std::u16string& name);
  // The monitor whose EnumPorts lists the port.
  std::shared_ptr<Monitor> owner(const std::u16string& port);
  std::vector<PortEntry> allPorts();

 private:
  std::vector<std::shared_ptr<Monitor>> loaded();

  std::mutex mutex_;
  std::vector<std::shared_ptr<Monitor>> monitors_;
};

}  // namespace platform::spooler
