// portshim.dll: the spooler loads it in place of the Standard TCP/IP Port
// monitor. It loads the system's tcpmon.dll, lets it initialise itself with
// the spooler's arguments, and gives the spooler a table of its own whose
// members wrap tcpmon's (fake_interfaces.cpp): jobs of product queues are
// captured and handed to the service (job_members.cpp), every other call
// reaches tcpmon.dll as it was made.
#include <sysinfoapi.h>

#include <cstring>

#include "common/config_store.h"
#include "common/event_log.h"
#include "common/monitor_pipes.h"
#include "common/registry_helpers.h"
#include "common/tray_messages.h"
#include "shim_state.h"

namespace portshim {
namespace {

constexpr const char* kEventSource = "VelmoraPortMonitor";
constexpr const char* kNoSpoolPathEvent =
    "Velmora port monitor was unable to determine the spool-path, unable to print. Contact your system "
    "administrator. (Error code: 12240)";
// The tray client of the console session hears that there is no spool folder.
constexpr DWORD kConsoleSession = 1;
constexpr UINT kMaxSystemFolderLength = 259;
static_assert(sizeof(MONITOR2) == 184, "MONITOR2 with all 22 members on 64-bit Windows");

// The first line of a port log of this build, set by the build.
std::string buildBanner() { return std::string("Built: ") + PORTSHIM_BUILT + " x64 " + PORTSHIM_CONFIGURATION; }

MonitorConfig readConfig(const std::u16string& spoolFolder) {
  MonitorConfig config;
  config.spoolFolder = spoolFolder;
  config.portLog = regGetDword(HKEY_LOCAL_MACHINE, kConfigurationKey, u"PortLog");
  config.portLogUserName = regGetString(HKEY_LOCAL_MACHINE, kConfigurationKey, u"PortLogUserName");
  config.clearDevMode = regGetDword(HKEY_LOCAL_MACHINE, kConfigurationKey, u"ClearDevMode");
  config.preSpoolCheck = regGetDword(HKEY_LOCAL_MACHINE, kConfigurationKey, u"PreSpoolCheck");
  config.deleteOnNoPipeContact = regGetDword(HKEY_LOCAL_MACHINE, kConfigurationKey, u"DeleteOnNoPipeContact");
  config.redundancyMode = regGetDword(HKEY_LOCAL_MACHINE, kConfigurationKey, u"RedundancyMode");
  config.portDeleteJobOnSpoolDone = regGetDword(HKEY_LOCAL_MACHINE, kConfigurationKey, u"PortDeleteJobOnSpoolDone");
  return config;
}

portmonitor::CaptureSettings captureSettings(const MonitorConfig& config) {
  portmonitor::CaptureSettings settings;
  settings.spoolFolder = config.spoolFolder;
  settings.clearDevMode = config.clearDevMode;
  settings.preSpoolCheck = config.preSpoolCheck;
  settings.deleteOnNoContact = config.deleteOnNoPipeContact;
  settings.redundancyMode = config.redundancyMode;
  settings.portDeleteJobOnSpoolDone = config.portDeleteJobOnSpoolDone;
  // A job the shim cannot read at start may be a product job: it is not
  // passed on, and not captured blind either.
  settings.refuseUnreadableJob = true;
  return settings;
}

void applyConfig(ShimState& state) {
  state.capture.settings = captureSettings(state.config);
  state.capture.portLog.configure(state.config.spoolFolder, state.config.portLog, state.config.portLogUserName,
                                  buildBanner());
}

// Reads the settings once for the life of the process. Without a spool
// folder nothing can be captured: the console's user and the event log are
// told, and the shim does not start.
bool InitializeConfiguration() {
  ShimState& state = shimState();
  state.config = MonitorConfig{};
  applyConfig(state);
  const std::u16string spoolFolder = readSpoolDirectoryFrom(kConfigurationKey);
  // A folder that does not fit Windows' path buffer is no usable folder.
  if (spoolFolder.empty() || spoolFolder.size() > kMaxSpoolFolderLength) {
    portmonitor::notifyTrayClient(kConsoleSession, TRAY_REQUEST_NO_SPOOL_PATH);
    reportToEventLog(EventSinkLevel::Error, kEventSource, "monitor", "InitializeConfiguration", 42,
                     kNoSpoolPathEvent);
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  state.config = readConfig(spoolFolder);
  applyConfig(state);
  return true;
}

// <system folder>\tcpmon.dll, loaded by its full path.
HMODULE loadTcpmon() {
  char path[kMaxSystemFolderLength + 1] = {};
  const UINT length = GetSystemDirectoryA(path, sizeof path);
  if (length == 0 || length > kMaxSystemFolderLength) return nullptr;
  const std::string file = std::string(path, length) + "\\tcpmon.dll";
  return LoadLibraryA(file.c_str());
}

}  // namespace

ShimState& shimState() {
  static ShimState state;
  return state;
}

void writePortLog(const char* function, const std::string& message) {
  try {
    shimState().capture.portLog.writePortLog(function, message);
  } catch (...) {
    // A line that cannot be built is dropped; the call goes on.
  }
}

}  // namespace portshim

using namespace portshim;

extern "C" __attribute__((visibility("default"))) BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  ShimState& state = shimState();
  if (reason == DLL_PROCESS_ATTACH) {
    writePortLog("DllMain", "start");
    state.tcpmon = loadTcpmon();
    if (!state.tcpmon) return FALSE;  // without the monitor it wraps, the shim is no monitor
    state.tcpmonInitialize =
        reinterpret_cast<PFN_InitializePrintMonitor2>(GetProcAddress(state.tcpmon, "InitializePrintMonitor2"));
    writePortLog("DllMain", "ok");
    DisableThreadLibraryCalls(module);
  } else if (reason == DLL_PROCESS_DETACH) {
    writePortLog("DllMain", "Detach process");
    if (state.tcpmon) FreeLibrary(state.tcpmon);
    state.tcpmon = nullptr;
    state.tcpmonInitialize = nullptr;
    state.capturedPorts.clear();
  }
  return TRUE;
}

extern "C" __attribute__((visibility("default"))) LPMONITOR2 WINAPI InitializePrintMonitor2(PMONITORINIT init,
                                                                                          PHANDLE monitor) try {
  ShimState& state = shimState();
  writePortLog("InitializePrintMonitor2", "Initializing...");
  if (!state.tcpmonInitialize) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  LPMONITOR2 tcpmonTable = state.tcpmonInitialize(init, monitor);
  if (!tcpmonTable) return nullptr;  // with the error tcpmon.dll left
  RegisterFakeInterfaces(*tcpmonTable);
  // The shim's table holds every member of MONITOR2; those tcpmon did not
  // supply are null.
  state.table.cbSize = sizeof(MONITOR2);
  if (!InitializeConfiguration()) {
    // The spooler gets no table and so never shuts tcpmon down itself.
    if (state.tcpmonMembers.pfnShutdown) state.tcpmonMembers.pfnShutdown(*monitor);
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  return &state.table;
} catch (...) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}
