// velmoraport.dll: the spooler loads it through InitializePrintMonitor and
// drives its ports through the MONITOREX table. Every job sent to one of its
// ports is captured and handed to the service (job_capture.cpp); nothing is
// passed on to a device.
#include <winspool.h>
#include <winsplp.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "common/config_store.h"
#include "common/registry_helpers.h"
#include "common/scoped_handle.h"
#include "common/string_helpers.h"
#include "monitor_state.h"

namespace velmoraport {
namespace {

constexpr const WCHAR* kNoSpoolPathCaption = u"Huxworks: Port Monitor";
constexpr const WCHAR* kNoSpoolPathText =
    u"Unable to get a usable spool path. Velmora printing will not be available, contact your system "
    u"administrator.";
constexpr const WCHAR* kConfigurationKey = u"SOFTWARE\\Velmora";
constexpr size_t kWaitForOutputNameLimit = 264;
constexpr DWORD kWaitSliceExtraMilliseconds = 100;

// The seven settings, in the order they are read.
void readSettings(const std::u16string& root, MonitorSettings& settings, portmonitor::CaptureSettings& capture) {
  settings.log = regGetDword(HKEY_LOCAL_MACHINE, root, u"log");
  settings.logUserName = regGetString(HKEY_LOCAL_MACHINE, root, u"logUserName");
  capture.clearDevMode = regGetDword(HKEY_LOCAL_MACHINE, kConfigurationKey, u"clearDevMode");
  capture.preSpoolCheck = regGetDword(HKEY_LOCAL_MACHINE, kConfigurationKey, u"PreSpoolCheck");
  capture.deleteOnNoContact = regGetDword(HKEY_LOCAL_MACHINE, root, u"DeleteOnNoContact");
  capture.redundancyMode = regGetDword(HKEY_LOCAL_MACHINE, kConfigurationKey, u"RedundancyMode");
  capture.portDeleteJobOnSpoolDone = regGetDword(HKEY_LOCAL_MACHINE, kConfigurationKey, u"PortDeleteJobOnSpoolDone");
}

enum class SpoolerKnows { kYes, kNo, kCannotTell };

// Whether any monitor of the spooler already has a port of that name.
SpoolerKnows portExistsOnSpooler(const std::u16string& name) {
  MonitorState& state = monitorState();
  {
    std::lock_guard lock(state.lock);
    if (!state.spoolerLibrary) state.spoolerLibrary = LoadLibraryW(u"SPOOLSS.DLL");
  }
  using EnumPortsFunction = BOOL (*)(LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD);
  auto enumPorts = state.spoolerLibrary
                       ? reinterpret_cast<EnumPortsFunction>(GetProcAddress(state.spoolerLibrary, "EnumPortsW"))
                       : nullptr;
  if (!enumPorts) return SpoolerKnows::kCannotTell;
  DWORD needed = 0, returned = 0;
  if (enumPorts(nullptr, 1, nullptr, 0, &needed, &returned)) return SpoolerKnows::kNo;  // no port at all
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return SpoolerKnows::kCannotTell;
  std::vector<BYTE> buffer(needed);
  if (!enumPorts(nullptr, 1, buffer.data(), needed, &needed, &returned)) return SpoolerKnows::kCannotTell;
  const auto* ports = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i)
    if (ports[i].pName && compareNoCase(ports[i].pName, name.c_str()) == 0) return SpoolerKnows::kYes;
  return SpoolerKnows::kNo;
}

// A port name becomes a registry key: one plain key name that fits.
bool isUsablePortName(const std::u16string& name, DWORD* error) {
  if (name.empty() || name.find(u'\\') != std::u16string::npos) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  if (name.size() > kMaxPortNameLength) {
    *error = ERROR_INVALID_NAME;
    return false;
  }
  return true;
}

BOOL WINAPI enumPorts(LPWSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
  MonitorState& state = monitorState();
  std::lock_guard lock(state.lock);
  return state.ports.enumPorts(level, buffer, size, needed, returned);
}

BOOL WINAPI openPort(LPWSTR name, PHANDLE handle) try {
  MonitorState& state = monitorState();
  std::lock_guard lock(state.lock);
  PortEntry* entry = name ? state.ports.findPort(name) : nullptr;
  if (!entry) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return FALSE;
  }
  *handle = entry;
  return TRUE;
} catch (...) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}

BOOL WINAPI closePort(HANDLE) { return TRUE; }

BOOL WINAPI addPortEx(LPWSTR, DWORD level, LPBYTE info, LPWSTR) try {
  if (level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  const auto* port = reinterpret_cast<const PORT_INFO_1W*>(info);
  const std::u16string name = port && port->pName ? port->pName : u"";
  DWORD error = ERROR_SUCCESS;
  if (!isUsablePortName(name, &error)) {
    SetLastError(error);
    return FALSE;
  }
  switch (portExistsOnSpooler(name)) {
    case SpoolerKnows::kYes:
      return TRUE;  // the name is taken; nothing is added
    case SpoolerKnows::kCannotTell:
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    case SpoolerKnows::kNo:
      break;
  }
  MonitorState& state = monitorState();
  std::lock_guard lock(state.lock);
  state.ports.addPort(name);
  if (state.ports.savePorts(state.registryRoot)) return TRUE;
  // The spooler is told the port does not exist, so it must not.
  state.ports.removeEntry(state.ports.findPort(name));
  SetLastError(ERROR_CANTWRITE);
  return FALSE;
} catch (...) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}

BOOL WINAPI deletePort(LPWSTR, HWND, LPWSTR name) try {
  MonitorState& state = monitorState();
  std::lock_guard lock(state.lock);
  if (name && state.ports.deletePort(name, state.registryRoot)) state.ports.savePorts(state.registryRoot);
  return TRUE;
} catch (...) {
  return TRUE;
}

// The members the monitor has nothing to do for.
BOOL WINAPI readPort(HANDLE, LPBYTE, DWORD, LPDWORD read) {
  if (read) *read = 0;
  return TRUE;
}
BOOL WINAPI addPort(LPWSTR, HWND, LPWSTR) { return TRUE; }
BOOL WINAPI configurePort(LPWSTR, HWND, LPWSTR) { return TRUE; }

MONITOREX monitorTable = {
    offsetof(MONITOR, pfnXcvOpenPort),  // the members up to pfnSetPortTimeOuts
    {
        enumPorts,
        openPort,
        nullptr,  // OpenPortEx
        startDocPort,
        writePort,
        readPort,
        endDocPort,
        closePort,
        addPort,
        addPortEx,
        configurePort,
        deletePort,
        nullptr,  // GetPrinterDataFromPort
        nullptr,  // SetPortTimeOuts
        nullptr,
        nullptr,
        nullptr,
    }};
static_assert(offsetof(MONITOR, pfnXcvOpenPort) == 112, "the size of MONITOR on 64-bit Windows");

bool canOpenOutputFile(const std::u16string& name) {
  return ScopedHandle(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
      .valid();
}

ULONGLONG nowIn100ns() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

}  // namespace

MonitorState& monitorState() {
  static MonitorState state;
  return state;
}

}  // namespace velmoraport

using namespace velmoraport;

extern "C" __attribute__((visibility("default"))) BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  MonitorState& state = monitorState();
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(module);
  } else if (reason == DLL_PROCESS_DETACH) {
    state.outputEvent.reset();
    // SPOOLSS.DLL stays loaded: a module must not be freed from inside
    // DllMain, where the loader is busy with this one.
    std::lock_guard lock(state.lock);
    state.ports.clear();
  }
  return TRUE;
}

extern "C" __attribute__((visibility("default"))) LPMONITOREX WINAPI InitializePrintMonitor(LPWSTR registryRoot) try {
  MonitorState& state = monitorState();
  state.registryRoot = registryRoot ? registryRoot : u"";
  if (!state.outputEvent) state.outputEvent.reset(CreateEventW(nullptr, FALSE, FALSE, kOutputEventName));
  {
    std::lock_guard lock(state.lock);
    state.ports.clear();  // a second start in one process loads the ports anew
    state.ports.loadPorts(state.registryRoot);
  }
  const std::u16string spoolFolder = readSpoolDirectoryFrom(state.registryRoot);
  // A folder that does not fit Windows' path buffer is no usable folder.
  if (spoolFolder.empty() || spoolFolder.size() > kMaxSpoolFolderLength) {
    MessageBoxW(nullptr, kNoSpoolPathText, kNoSpoolPathCaption, MB_OK);
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  portmonitor::CaptureSettings capture;
  capture.spoolFolder = spoolFolder;
  readSettings(state.registryRoot, state.settings, capture);
  // A job the monitor cannot read at start is captured all the same.
  capture.refuseUnreadableJob = false;
  capture.outputEvent = state.outputEvent.get();
  state.capture.settings = capture;
  state.capture.portLog.configure(spoolFolder, state.settings.log, state.settings.logUserName);
  return &monitorTable;
} catch (...) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

// Waits until the file can be opened for reading, at most about `timeout`
// milliseconds; 1 when it can, 0 when not. Each captured spool file that is
// closed wakes the waiters, so they look again at once.
extern "C" __attribute__((visibility("default"))) int WINAPI WaitForOutput(const char* fileName, DWORD timeout) try {
  if (!fileName || std::strlen(fileName) >= kWaitForOutputNameLimit) return 0;
  std::u16string name;
  for (const char* c = fileName; *c; ++c) name.push_back(static_cast<unsigned char>(*c));
  if (canOpenOutputFile(name)) return 1;
  const ScopedHandle event(OpenEventW(SYNCHRONIZE, FALSE, kOutputEventName));
  const ULONGLONG deadline = nowIn100ns() + static_cast<ULONGLONG>(timeout) * 10000;
  DWORD remaining = timeout;
  do {
    if (event)
      WaitForSingleObject(event.get(), remaining + kWaitSliceExtraMilliseconds);
    else
      Sleep(remaining + kWaitSliceExtraMilliseconds);
    if (canOpenOutputFile(name)) return 1;
    const ULONGLONG now = nowIn100ns();
    remaining = now >= deadline ? 0 : static_cast<DWORD>((deadline - now) / 10000);
  } while (remaining != 0 && remaining <= timeout);
  return canOpenOutputFile(name) ? 1 : 0;
} catch (...) {
  return 0;
}
