// The monitor's ports: the built-in port "Velmora" and every port added
// with AddPortEx, each kept across restarts as an empty registry key
// HKLM\<monitor key>\Ports\<name>. A port's entry is also the handle that
// OpenPort gives the spooler, and carries the job being captured on it.
//
// Every operation is called with the monitor lock held.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "common/job_capture.h"

namespace velmoraport {

inline constexpr const WCHAR* kBuiltInPortName = u"Velmora";
inline constexpr const WCHAR* kMonitorName = u"Velmora";
inline constexpr const WCHAR* kPortDescription = u"Velmora Port";
// The longest port name, as Windows keeps port names (MAX_PATH with the NUL).
inline constexpr size_t kMaxPortNameLength = 259;

inline constexpr DWORD kPortCapturing = 0x1;

struct PortEntry {
  std::u16string portName;
  DWORD flags = 0;
  std::unique_ptr<PortEntry> next;
  portmonitor::CapturedJob job;  // the job being captured on the port
};

class CPortList {
 public:
  CPortList(const WCHAR* monitorName, const WCHAR* description);
  virtual ~CPortList();
  CPortList(const CPortList&) = delete;
  CPortList& operator=(const CPortList&) = delete;

  // Frees every port; the list is empty (the state before loadPorts).
  void clear();
  // A new port at the head of the list.
  BOOL addPort(const std::u16string& name);
  // The first port of that name, ignoring case; null when none.
  PortEntry* findPort(const std::u16string& name) const;
  // Removes the first port of that name (ignoring case) and its key (the
  // name as given); TRUE when a port was removed.
  BOOL deletePort(const std::u16string& name, const std::u16string& registryRoot);
  // Removes exactly this entry (an AddPortEx whose key could not be made).
  void removeEntry(const PortEntry* entry);

  // The built-in port, then one port per sub key of <root>\Ports.
  void loadPorts(const std::u16string& registryRoot);
  // One key per port but the built-in one; TRUE when all were made.
  BOOL savePorts(const std::u16string& registryRoot) const;

  // EnumPorts: levels 1 and 2 packed into the caller's buffer, structures
  // from its start and strings from its end.
  BOOL enumPorts(DWORD level, LPBYTE buffer, DWORD bufferSize, LPDWORD needed, LPDWORD returned) const;
  DWORD portInfoSize(const PortEntry& entry, DWORD level) const;

 private:
  // Writes one port's structure at `structure` and its strings below `end`.
  void packPortInfo(const PortEntry& entry, DWORD level, LPBYTE structure, LPBYTE* end) const;
  template <typename Visit>
  void forEachPort(Visit visit) const;

  std::unique_ptr<PortEntry> head_;  // ends in the sentinel, which is no port
  std::u16string description_;
  std::u16string monitorName_;
};

}  // namespace velmoraport
