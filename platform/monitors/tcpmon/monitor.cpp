// The Standard TCP/IP Port monitor: InitializePrintMonitor2 and its MONITOR2
// members. Members it supplies: EnumPorts, OpenPort, StartDocPort,
// WritePort, ReadPort, EndDocPort, ClosePort, DeletePort, XcvOpenPort,
// XcvDataPort, XcvClosePort and Shutdown; the table's cbSize ends after
// Shutdown. Ports are added, configured, deleted and read through XcvData:
// "AddPort", "ConfigPort", "DeletePort", "GetConfigInfo".
#include <errhandlingapi.h>
#include <platform/monitor_calls.h>
#include <platform/monitor_handles.h>
#include <platform/port_info_packer.h>
#include <platform/text.h>
#include <tcpxcv.h>
#include <winerror.h>
#include <winsplp.h>
#include <winspool.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>

#include "port_job.h"
#include "port_store.h"
#include "submitter.h"

namespace tcpmon {
namespace {

constexpr const char16_t* kMonitorName = u"Standard TCP/IP Port";
// The name EnumPorts gives as the ports' monitor, which is how programs
// recognise a Standard TCP/IP port.
constexpr const char16_t* kMonitorFileName = u"TCPMON.DLL";

// Keeps the port list in memory in step with the PortStore, with mutex_ held over both. PortConfig
// objects are replaced rather than edited, so a pointer handed out by find stays readable after
// the lock is released and shows one consistent set of settings.
class Monitor {
 public:
  explicit Monitor(const MONITORINIT& init) : store_(init) {
    for (auto& port : store_.load()) ports_[platform::upcase(port.name)] = std::make_shared<PortConfig>(port);
  }

  // A whole MONITOR2, though cbSize covers less: a monitor that wraps this
  // one may rewrite every member of the table in place.
  MONITOR2 table{};

  std::shared_ptr<const PortConfig> find(std::u16string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(platform::upcase(name));
    return it == ports_.end() ? nullptr : it->second;
  }

  std::vector<platform::PortInfo> portInfos() const {
    std::lock_guard lock(mutex_);
    std::vector<platform::PortInfo> infos;
    for (const auto& [key, port] : ports_) {
      // Only raw jobs can read back from the printer; LprJob::read refuses.
      const DWORD type = port->protocol == PROTOCOL_RAWTCP_TYPE ? PORT_TYPE_WRITE | PORT_TYPE_READ : PORT_TYPE_WRITE;
      infos.push_back({port->name, kMonitorFileName, kMonitorName, type});
    }
    return infos;
  }

  DWORD add(const PortConfig& config) {
    std::lock_guard lock(mutex_);
    const auto key = platform::upcase(config.name);
    if (ports_.count(key)) return ERROR_ALREADY_EXISTS;
    // The store comes first, so a failed save leaves the list in memory as it was.
    if (const LONG status = store_.save(config); status != ERROR_SUCCESS) return static_cast<DWORD>(status);
    ports_[key] = std::make_shared<PortConfig>(config);
    return ERROR_SUCCESS;
  }

  // Takes its argument by value because the name may be overwritten: a port added as Office and
  // configured as OFFICE is found by its upper-cased key and saved again under Office.
  DWORD configure(PortConfig config) {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(platform::upcase(config.name));
    if (it == ports_.end()) return ERROR_UNKNOWN_PORT;
    config.name = it->second->name;  // the port keeps the spelling it was added with
    if (const LONG status = store_.save(config); status != ERROR_SUCCESS) return static_cast<DWORD>(status);
    // A fresh object leaves those still reading the old one undisturbed; a job already started
    // goes on with the connection it opened.
    it->second = std::make_shared<PortConfig>(std::move(config));
    return ERROR_SUCCESS;
  }

  DWORD remove(std::u16string_view name) {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(platform::upcase(name));
    if (it == ports_.end()) return ERROR_UNKNOWN_PORT;
    // A port already gone from the store counts as deleted, so it can still leave the list.
    // Handles open on it remain, but their next StartDocPort fails with ERROR_UNKNOWN_PORT.
    if (const LONG status = store_.remove(it->second->name); status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
      return static_cast<DWORD>(status);
    ports_.erase(it);
    return ERROR_SUCCESS;
  }

 private:
  PortStore store_;
  mutable std::mutex mutex_;
  std::map<std::u16string, std::shared_ptr<const PortConfig>> ports_;  // by upper-cased name
};

// An open port. It names its port rather than holding its settings, so a
// job started after "ConfigPort" goes where the port now points.
struct Port {
  std::shared_ptr<Monitor> monitor;
  std::u16string name;
  // Null except between a successful StartDocPort and the EndDocPort that follows.
  std::unique_ptr<PortJob> job;
};

// An Xcv handle on the monitor itself or on one of its ports.
struct Xcv {
  std::shared_ptr<Monitor> monitor;
  std::u16string port;  // empty: the monitor
  ACCESS_MASK access = 0;
};

// These tables turn the handles given to callers back into objects. Each Port and Xcv also holds
// its Monitor, which is why shutdown has to clear all three.
platform::MonitorHandles<Monitor> monitors;
platform::MonitorHandles<Port> ports;
platform::MonitorHandles<Xcv> xcvs;

using platform::failCall;
using platform::guardedCall;
using platform::succeedCall;

BOOL enumPorts(HANDLE hMonitor, LPWSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
  return guardedCall(FALSE, [&] {
    auto monitor = monitors.find(hMonitor);
    if (!monitor) return FALSE;
    if (!needed || !returned) return failCall(ERROR_INVALID_PARAMETER);
    return platform::packPortInfo(monitor->portInfos(), level, buffer, size, needed, returned);
  });
}

BOOL openPort(HANDLE hMonitor, LPWSTR name, PHANDLE handle) {
  return guardedCall(FALSE, [&] {
    auto monitor = monitors.find(hMonitor);
    if (!monitor) return FALSE;
    if (!name || !handle) return failCall(ERROR_INVALID_PARAMETER);
    // The configured spelling is kept, not the caller's. No connection is made until StartDocPort,
    // so a port opens even with its printer switched off.
    auto config = monitor->find(name);
    if (!config) return failCall(ERROR_UNKNOWN_PORT);
    *handle = ports.add(std::make_shared<Port>(Port{monitor, config->name, nullptr}));
    return succeedCall();
  });
}

BOOL startDocPort(HANDLE hPort, LPWSTR, DWORD jobId, DWORD level, LPBYTE docInfo) {
  return guardedCall(FALSE, [&] {
    auto port = ports.find(hPort);
    if (!port) return FALSE;
    if (level != 1 && level != 2) return failCall(ERROR_INVALID_LEVEL);
    // One job at a time per handle; two handles on the same port can each have their own.
    if (port->job) return failCall(ERROR_BUSY);
    // Looked up again for each job, so a port deleted since OpenPort is noticed here.
    auto config = port->monitor->find(port->name);
    if (!config) return failCall(ERROR_UNKNOWN_PORT);
    LprJobInfo info;
    info.jobId = jobId;
    info.host = computerName();
    info.user = submittingUser();
    // DOC_INFO_2W begins with the same fields as DOC_INFO_1W.
    const auto* doc = reinterpret_cast<const DOC_INFO_1W*>(docInfo);
    if (doc && doc->pDocName) info.documentName = doc->pDocName;
    DWORD error = ERROR_SUCCESS;
    // Connects before returning, so an unreachable printer or a refused LPR queue is reported here
    // and leaves job null, ready for another try.
    port->job = startPortJob(*config, info, &error);
    if (!port->job) return failCall(error);
    return succeedCall();
  });
}

BOOL writePort(HANDLE hPort, LPBYTE buffer, DWORD size, LPDWORD written) {
  return guardedCall(FALSE, [&] {
    auto port = ports.find(hPort);
    if (!port) return FALSE;
    if (!written || (!buffer && size)) return failCall(ERROR_INVALID_PARAMETER);
    *written = 0;
    if (!port->job) return failCall(ERROR_SPL_NO_STARTDOC);
    DWORD error = ERROR_SUCCESS;
    // A zero size succeeds without touching the job. On failure *written may still be above zero,
    // since both kinds of job report the part taken before the error.
    if (size && !port->job->write(buffer, size, written, &error)) return failCall(error);
    return succeedCall();
  });
}

BOOL readPort(HANDLE hPort, LPBYTE buffer, DWORD size, LPDWORD got) {
  return guardedCall(FALSE, [&] {
    auto port = ports.find(hPort);
    if (!port) return FALSE;
    if (!got || (!buffer && size)) return failCall(ERROR_INVALID_PARAMETER);
    *got = 0;
    if (!port->job) return failCall(ERROR_SPL_NO_STARTDOC);
    DWORD error = ERROR_SUCCESS;
    // Does not wait: a raw job with nothing to read succeeds with *got at 0, while an LPR job
    // fails with ERROR_NOT_SUPPORTED.
    if (!port->job->read(buffer, size, got, &error)) return failCall(error);
    return succeedCall();
  });
}

BOOL endDocPort(HANDLE hPort) {
  return guardedCall(FALSE, [&] {
    auto port = ports.find(hPort);
    if (!port) return FALSE;
    if (!port->job) return failCall(ERROR_SPL_NO_STARTDOC);
    // Taking the job out first frees the handle for a new StartDocPort even when end fails. The
    // job is destroyed on return, and an LPR job whose end failed sends its abort then.
    auto job = std::move(port->job);
    DWORD error = ERROR_SUCCESS;
    if (!job->end(&error)) return failCall(error);
    return succeedCall();
  });
}

// A job still running gets no end call; it is destroyed with its Port, which for LPR withdraws it
// from the printer.
BOOL closePort(HANDLE hPort) {
  return guardedCall(FALSE, [&] { return ports.remove(hPort) ? succeedCall() : FALSE; });
}

BOOL deletePort(HANDLE hMonitor, LPWSTR, HWND, LPWSTR portName) {
  return guardedCall(FALSE, [&] {
    auto monitor = monitors.find(hMonitor);
    if (!monitor) return FALSE;
    if (!portName) return failCall(ERROR_INVALID_PARAMETER);
    const DWORD status = monitor->remove(portName);
    return status == ERROR_SUCCESS ? succeedCall() : failCall(status);
  });
}

BOOL xcvOpenPort(HANDLE hMonitor, LPCWSTR object, ACCESS_MASK granted, PHANDLE handle) {
  return guardedCall(FALSE, [&] {
    auto monitor = monitors.find(hMonitor);
    if (!monitor) return FALSE;
    if (!handle) return failCall(ERROR_INVALID_PARAMETER);
    auto xcv = std::make_shared<Xcv>(Xcv{monitor, {}, granted});
    // Null, an empty name or the monitor's own name opens the monitor and leaves port empty;
    // anything else has to be a configured port.
    if (object && *object && !platform::equalsNoCase(object, kMonitorName)) {
      auto config = monitor->find(object);
      if (!config) return failCall(ERROR_UNKNOWN_PORT);
      xcv->port = config->name;
    }
    *handle = xcvs.add(std::move(xcv));
    return succeedCall();
  });
}

// A fixed-width name field of an Xcv input, which must hold its terminator.
template <size_t N>
std::optional<std::u16string> nameField(const WCHAR (&field)[N]) {
  // An empty name is refused as well as an unterminated one; the longest accepted has N - 1
  // characters.
  const WCHAR* end = std::find(field, field + N, u'\0');
  if (end == field + N || end == field) return std::nullopt;
  return std::u16string(field, end);
}

DWORD deletePortData(Xcv& xcv, const BYTE* input, DWORD inputSize) {
  if (!input || inputSize < sizeof(DELETE_PORT_DATA_1)) return ERROR_INVALID_PARAMETER;
  DELETE_PORT_DATA_1 data;
  std::memcpy(&data, input, sizeof data);
  const auto name = nameField(data.psztPortName);
  if (data.dwVersion != 1 || !name) return ERROR_INVALID_PARAMETER;
  // The name comes from the input, so the port on which the handle was opened plays no part.
  return xcv.monitor->remove(*name);
}

DWORD getConfigInfo(Xcv& xcv, const BYTE* input, DWORD inputSize, BYTE* output, DWORD outputSize, DWORD* needed) {
  if (!input || inputSize < sizeof(CONFIG_INFO_DATA_1) || !needed) return ERROR_INVALID_PARAMETER;
  CONFIG_INFO_DATA_1 request;
  std::memcpy(&request, input, sizeof request);
  // Only the version is used from the request. The port comes from the handle, so a handle on the
  // monitor itself is refused.
  if (request.dwVersion != 1 || xcv.port.empty()) return ERROR_INVALID_PARAMETER;
  auto config = xcv.monitor->find(xcv.port);
  if (!config) return ERROR_UNKNOWN_PORT;
  *needed = sizeof(PORT_DATA_1);
  // *needed is already set, so a caller can pass no buffer, learn the size along with
  // ERROR_INSUFFICIENT_BUFFER and call again.
  if (!output || outputSize < sizeof(PORT_DATA_1)) return ERROR_INSUFFICIENT_BUFFER;
  const PORT_DATA_1 record = portDataFromConfig(*config);
  std::memcpy(output, &record, sizeof record);
  return ERROR_SUCCESS;
}

// Returns the error code itself rather than a BOOL. Reading the settings needs no administrative
// right, so it is dispatched before the access test that the three changing commands must pass.
// Names are compared exactly: "addport" is an unknown command and gives ERROR_INVALID_PARAMETER.
DWORD xcvDataPort(HANDLE hXcv, LPCWSTR dataName, PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize,
                  PDWORD needed) {
  return guardedCall<DWORD>(ERROR_GEN_FAILURE, [&]() -> DWORD {
    auto xcv = xcvs.find(hXcv);
    if (!xcv) return ERROR_INVALID_HANDLE;
    if (!dataName) return ERROR_INVALID_PARAMETER;
    if (needed) *needed = 0;
    const std::u16string_view command(dataName);
    if (command == u"GetConfigInfo") return getConfigInfo(*xcv, input, inputSize, output, outputSize, needed);
    const bool changes = command == u"AddPort" || command == u"ConfigPort" || command == u"DeletePort";
    if (!changes) return ERROR_INVALID_PARAMETER;
    if (!(xcv->access & SERVER_ACCESS_ADMINISTER)) return ERROR_ACCESS_DENIED;
    if (command == u"DeletePort") return deletePortData(*xcv, input, inputSize);
    DWORD error = ERROR_SUCCESS;
    // AddPort and ConfigPort share one input format and the same checks; they differ in whether
    // the name must be new or known.
    auto config = portConfigFromData(input, inputSize, &error);
    if (!config) return error;
    return command == u"AddPort" ? xcv->monitor->add(*config) : xcv->monitor->configure(*config);
  });
}

BOOL xcvClosePort(HANDLE hXcv) {
  return guardedCall(FALSE, [&] { return xcvs.remove(hXcv) ? succeedCall() : FALSE; });
}

// The monitor's handle goes first, so later calls cannot open a port or Xcv through it. Those
// already open must go too, because each holds a shared_ptr that would keep the Monitor alive.
VOID shutdown(HANDLE hMonitor) {
  guardedCall(0, [&] {
    auto monitor = monitors.remove(hMonitor);
    if (!monitor) return 0;
    ports.removeIf([&](const Port& port) { return port.monitor == monitor; });
    xcvs.removeIf([&](const Xcv& xcv) { return xcv.monitor == monitor; });
    return 0;
  });
}

}  // namespace
}  // namespace tcpmon

// Each successful call makes a separate Monitor with its own port list. The returned table is a
// member of that Monitor, so the pointer is good only as long as the Monitor lives, which the
// entry in monitors ensures until Shutdown.
extern "C" __attribute__((visibility("default"))) LPMONITOR2 InitializePrintMonitor2(PMONITORINIT init,
                                                                                    PHANDLE monitorHandle) {
  using namespace tcpmon;
  return guardedCall<LPMONITOR2>(nullptr, [&]() -> LPMONITOR2 {
    // cbSize is tested before pMonitorReg is read, since a shorter structure might not contain it.
    if (!init || !monitorHandle || init->cbSize < sizeof(MONITORINIT) || !init->pMonitorReg) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    auto monitor = std::make_shared<Monitor>(*init);
    MONITOR2& t = monitor->table;
    t.cbSize = offsetof(MONITOR2, pfnSendRecvBidiDataFromPort);
    t.pfnEnumPorts = enumPorts;
    t.pfnOpenPort = openPort;
    t.pfnStartDocPort = startDocPort;
    t.pfnWritePort = writePort;
    t.pfnReadPort = readPort;
    t.pfnEndDocPort = endDocPort;
    t.pfnClosePort = closePort;
    t.pfnDeletePort = deletePort;
    t.pfnXcvOpenPort = xcvOpenPort;
    t.pfnXcvDataPort = xcvDataPort;
    t.pfnXcvClosePort = xcvClosePort;
    t.pfnShutdown = shutdown;
    *monitorHandle = monitors.add(monitor);
    SetLastError(ERROR_SUCCESS);
    return &monitor->table;
  });
}
