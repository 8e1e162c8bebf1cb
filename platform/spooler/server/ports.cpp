// The spooler's ports and monitors: the port list gathered from the
// monitors, ports added and deleted through their monitors, monitors added,
// and the monitors' Xcv calls.
#include "ports.h"

#include <errhandlingapi.h>
#include <platform/text.h>
#include <winerror.h>
#include <winspool.h>

#include "despooler.h"
#include "monitor_host.h"
#include "open_handles.h"
#include "printer_store.h"

namespace platform::spooler {
namespace {

// Remote print servers are not served.
bool isLocalServer(WireReader& r) {
  std::u16string server;
  r.optionalText(&server);
  return server.empty();
}

// An Xcv handle's session with its monitor, closed with the handle.
struct XcvSession {
  std::shared_ptr<Monitor> monitor;
  HANDLE xcv = nullptr;
  // The body runs before the members are destroyed, so the monitor is still loaded while its Xcv
  // handle is closed.
  ~XcvSession() {
    if (monitor && xcv) monitor->xcvClose(xcv);
  }
};

// A printer that cannot be read, for instance one deleted since the names were listed, counts as
// not using the port.
bool printerUses(const std::u16string& port) {
  for (const auto& name : printerNames())
    if (auto printer = readPrinter(name); printer && portListNames(printer->portName, port)) return true;
  return false;
}

Bytes enumPorts(CallContext&, WireReader& r) {
  if (!isLocalServer(r)) return failure(ERROR_INVALID_NAME);
  const auto ports = MonitorHost::instance().allPorts();
  WireWriter w;
  // The count goes first, then four fields per port in a fixed order that the reader of the reply
  // must follow.
  w.u32(static_cast<uint32_t>(ports.size()));
  for (const auto& port : ports) w.text(port.name).text(port.monitor).text(port.description).u32(port.type);
  return success(w);
}

Bytes addPortEx(CallContext& c, WireReader& r) {
  if (!isLocalServer(r)) return failure(ERROR_INVALID_NAME);
  const DWORD level = r.u32();
  std::u16string port = r.text();
  const std::u16string monitorName = r.text();
  if (!c.callerIsAdministrator()) return failure(ERROR_ACCESS_DENIED);
  if (level != 1) return failure(ERROR_INVALID_LEVEL);
  if (port.empty()) return failure(ERROR_INVALID_PARAMETER);
  auto monitor = MonitorHost::instance().find(monitorName);
  if (!monitor) return failure(ERROR_UNKNOWN_PRINT_MONITOR);
  // The structure points at the text in `port`, which is why that string is not const and must
  // outlive the call.
  PORT_INFO_1W info{port.data()};
  if (!monitor->addPortEx(1, reinterpret_cast<BYTE*>(&info))) return failure(GetLastError());
  return success();
}

Bytes deletePort(CallContext& c, WireReader& r) {
  if (!isLocalServer(r)) return failure(ERROR_INVALID_NAME);
  const std::u16string port = r.text();
  if (!c.callerIsAdministrator()) return failure(ERROR_ACCESS_DENIED);
  auto monitor = MonitorHost::instance().owner(port);
  if (!monitor) return failure(ERROR_UNKNOWN_PORT);
  // A port is busy when a printer is assigned to it, even if nothing prints, or when the despooler
  // has it open.
  if (printerUses(port) || Despooler::instance().isPortOpen(port)) return failure(ERROR_BUSY);
  if (!monitor->deletePort(port)) return failure(GetLastError());
  return success();
}

Bytes addMonitor(CallContext& c, WireReader& r) {
  if (!isLocalServer(r)) return failure(ERROR_INVALID_NAME);
  const DWORD level = r.u32();
  const std::u16string name = r.text();
  std::u16string environment;
  r.optionalText(&environment);
  const std::u16string library = r.text();
  if (level != 2) return failure(ERROR_INVALID_LEVEL);
  if (!c.callerIsAdministrator()) return failure(ERROR_ACCESS_DENIED);
  if (!environment.empty() && !equalsNoCase(environment, u"Windows x64")) return failure(ERROR_INVALID_ENVIRONMENT);
  // The name becomes a registry key below the Monitors key. A backslash would nest it: "a\b" would
  // create b under a, and the enumeration of the registered names would find only a.
  if (name.empty() || library.empty() || name.find(u'\\') != std::u16string::npos)
    return failure(ERROR_INVALID_PARAMETER);
  const DWORD error = MonitorHost::instance().add(name, library);
  return error == ERROR_SUCCESS ? success() : failure(error);
}

Bytes xcvData(CallContext& c, WireReader& r) {
  auto object = OpenHandles::of(c.connection).find(r.u32());
  const std::u16string dataName = r.text();
  Bytes input = r.blob();
  const DWORD outputSize = r.u32();
  // The kind must be checked before the cast below: `state` is untyped, and only these two kinds
  // hold an XcvSession.
  if (!object || (object->kind != OpenObject::Kind::kXcvMonitor && object->kind != OpenObject::Kind::kXcvPort))
    return failure(ERROR_INVALID_HANDLE);
  // Xcv answers are small; a caller's claim of a huge buffer gets no memory.
  constexpr DWORD kMaxOutput = 16u << 20;
  if (outputSize > kMaxOutput) return failure(ERROR_NOT_ENOUGH_MEMORY);
  auto session = std::static_pointer_cast<XcvSession>(object->state);
  Bytes output(outputSize);
  DWORD needed = 0;
  // The monitor's status travels inside a successful reply, next to the size it needs, so the
  // client can tell a monitor's error from a failed request and retry with a larger buffer.
  const DWORD status = session->monitor->xcvData(session->xcv, dataName, input.empty() ? nullptr : input.data(),
                                                 static_cast<DWORD>(input.size()),
                                                 output.empty() ? nullptr : output.data(), outputSize, &needed);
  WireWriter w;
  w.u32(status).u32(needed).blob(output);
  return success(w);
}

}  // namespace

// Splits at commas, drops leading spaces and compares without regard to case. In "LPT1:, COM1:"
// the first part is positions 0 to 4, the second starts at 6 and loses its space, and start then
// becomes 13, past the length of 12, which ends the loop. Empty parts never match.
bool portListNames(const std::u16string& ports, const std::u16string& port) {
  size_t start = 0;
  while (start <= ports.size()) {
    size_t end = ports.find(u',', start);
    if (end == std::u16string::npos) end = ports.size();
    std::u16string part = ports.substr(start, end - start);
    while (!part.empty() && part.front() == u' ') part.erase(part.begin());
    if (!part.empty() && equalsNoCase(part, port)) return true;
    start = end + 1;
  }
  return false;
}

// An empty optional means that the name is not an Xcv name at all; a name with a known prefix gets
// a reply, be it a handle or a failure. ",XcvMonitor Local Port" opens the monitor "Local Port",
// while the port form looks for the monitor that lists the port.
std::optional<Bytes> openXcv(CallContext& c, const std::u16string& name, ACCESS_MASK access) {
  static const std::u16string kMonitorPrefix = u",XcvMonitor ", kPortPrefix = u",XcvPort ";
  auto startsWith = [&](const std::u16string& prefix) {
    // Strictly longer, so a prefix with nothing after it is not taken for an Xcv name.
    return name.size() > prefix.size() && equalsNoCase(name.substr(0, prefix.size()), prefix);
  };
  OpenObject object;
  object.access = access;
  object.owner = c.connection.peer;
  auto session = std::make_shared<XcvSession>();
  BOOL opened = FALSE;
  if (startsWith(kMonitorPrefix)) {
    object.kind = OpenObject::Kind::kXcvMonitor;
    object.name = name.substr(kMonitorPrefix.size());
    session->monitor = MonitorHost::instance().find(object.name);
    if (!session->monitor) return failure(ERROR_UNKNOWN_PRINT_MONITOR);
    opened = session->monitor->xcvOpen(nullptr, access, &session->xcv);
  } else if (startsWith(kPortPrefix)) {
    object.kind = OpenObject::Kind::kXcvPort;
    object.name = name.substr(kPortPrefix.size());
    session->monitor = MonitorHost::instance().owner(object.name);
    if (!session->monitor) return failure(ERROR_UNKNOWN_PORT);
    opened = session->monitor->xcvOpen(&object.name, access, &session->xcv);
  } else {
    return std::nullopt;
  }
  if (!opened) {
    // Whatever the failed call left here is not an open handle, and the session's destructor would
    // otherwise close it.
    session->xcv = nullptr;
    const DWORD error = GetLastError();
    return failure(error ? error : ERROR_INVALID_PARAMETER);
  }
  // From here the open handle keeps the session, and with it the monitor, alive.
  object.state = session;
  WireWriter w;
  w.u32(OpenHandles::of(c.connection).add(std::move(object)));
  return success(w);
}

void registerPortOps(Dispatcher& d) {
  d.add(kOpEnumPorts, enumPorts);
  d.add(kOpAddPortEx, addPortEx);
  d.add(kOpDeletePort, deletePort);
  d.add(kOpAddMonitor, addMonitor);
  d.add(kOpXcvData, xcvData);
}

}  // namespace platform::spooler
