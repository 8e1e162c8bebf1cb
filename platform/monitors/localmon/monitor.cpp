// The local port monitor: InitializePrintMonitor2 and its MONITOR2 members
// EnumPorts, OpenPort, StartDocPort, WritePort, EndDocPort, ClosePort and
// Shutdown (the table's cbSize ends after Shutdown). Its ports are fixed:
// LPT1:, COM1:, USB001 and FILE:.
#include <platform/monitor_calls.h>
#include <platform/monitor_handles.h>
#include <platform/port_info_packer.h>
#include <platform/text.h>
#include <winerror.h>
#include <winsplp.h>
#include <winspool.h>

#include <cstddef>

#include "port_file.h"

namespace localmon {
namespace {

using platform::failCall;
using platform::guardedCall;
using platform::succeedCall;

// EnumPorts reports the ports in this order, and an opened port keeps the spelling given here.
constexpr const char16_t* kPortNames[] = {u"LPT1:", u"COM1:", u"USB001", u"FILE:"};
constexpr const char16_t* kFilePort = u"FILE:";

struct Monitor {
  // A whole MONITOR2, though cbSize covers less: a monitor that wraps this
  // one may rewrite every member of the table in place.
  MONITOR2 table{};
};

// An open port. The shared monitor pointer keeps the Monitor alive for as long as the port exists.
// The job is null except between a successful StartDocPort and the EndDocPort that follows it, and
// the other calls read that as the port's state.
struct Port {
  std::shared_ptr<Monitor> monitor;
  std::u16string name;
  std::unique_ptr<PortFile> job;
};

// The handles given to the spooler are resolved through these two tables, so each call looks its
// handle up again before touching an object.
platform::MonitorHandles<Monitor> monitors;
platform::MonitorHandles<Port> ports;

// Matches without regard to case but returns the table's own spelling: "usb001" comes back as
// "USB001". The exact comparison with FILE: and the name of the port's file on disk both rely on
// that.
const char16_t* knownPort(std::u16string_view name) {
  for (const char16_t* port : kPortNames)
    if (platform::equalsNoCase(name, port)) return port;
  return nullptr;
}

BOOL enumPorts(HANDLE hMonitor, LPWSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
  return guardedCall(FALSE, [&] {
    if (!monitors.find(hMonitor)) return FALSE;
    if (!needed || !returned) return failCall(ERROR_INVALID_PARAMETER);
    std::vector<platform::PortInfo> infos;
    for (const char16_t* name : kPortNames) infos.push_back({name, u"Local Monitor", u"Local Port", PORT_TYPE_WRITE});
    return platform::packPortInfo(infos, level, buffer, size, needed, returned);
  });
}

BOOL openPort(HANDLE hMonitor, LPWSTR name, PHANDLE handle) {
  return guardedCall(FALSE, [&] {
    auto monitor = monitors.find(hMonitor);
    if (!monitor) return FALSE;
    if (!name || !handle) return failCall(ERROR_INVALID_PARAMETER);
    const char16_t* port = knownPort(name);
    if (!port) return failCall(ERROR_UNKNOWN_PORT);
    *handle = ports.add(std::make_shared<Port>(Port{monitor, port, nullptr}));
    return succeedCall();
  });
}

BOOL startDocPort(HANDLE hPort, LPWSTR, DWORD, DWORD level, LPBYTE docInfo) {
  return guardedCall(FALSE, [&] {
    auto port = ports.find(hPort);
    if (!port) return FALSE;
    if (level != 1 && level != 2) return failCall(ERROR_INVALID_LEVEL);
    // A port takes one job at a time; a second StartDocPort is refused until EndDocPort has
    // cleared the first.
    if (port->job) return failCall(ERROR_BUSY);
    DWORD error = ERROR_SUCCESS;
    // An exact comparison is enough, since openPort stored the spelling from the table.
    if (port->name == kFilePort) {
      // DOC_INFO_2W begins with the same fields as DOC_INFO_1W. Without an
      // output file there is no one to ask for a name here.
      const auto* doc = reinterpret_cast<const DOC_INFO_1W*>(docInfo);
      if (!doc || !doc->pOutputFile || !*doc->pOutputFile) return failCall(ERROR_INVALID_PARAMETER);
      port->job = PortFile::openOutput(doc->pOutputFile, &error);
    } else {
      port->job = PortFile::openDevice(port->name, &error);
    }
    return port->job ? succeedCall() : failCall(error);
  });
}

BOOL writePort(HANDLE hPort, LPBYTE buffer, DWORD size, LPDWORD written) {
  return guardedCall(FALSE, [&] {
    auto port = ports.find(hPort);
    if (!port) return FALSE;
    // A null buffer is accepted only together with a size of 0. Such a write succeeds without
    // reaching the file, but still needs a started job.
    if (!written || (!buffer && size)) return failCall(ERROR_INVALID_PARAMETER);
    *written = 0;
    if (!port->job) return failCall(ERROR_SPL_NO_STARTDOC);
    DWORD error = ERROR_SUCCESS;
    if (size && !port->job->write(buffer, size, written, &error)) return failCall(error);
    return succeedCall();
  });
}

BOOL endDocPort(HANDLE hPort) {
  return guardedCall(FALSE, [&] {
    auto port = ports.find(hPort);
    if (!port) return FALSE;
    if (!port->job) return failCall(ERROR_SPL_NO_STARTDOC);
    // The job leaves the port before it is closed, so the port can start another document even
    // when the close reports an error.
    auto job = std::move(port->job);
    DWORD error = ERROR_SUCCESS;
    return job->close(&error) ? succeedCall() : failCall(error);
  });
}

BOOL closePort(HANDLE hPort) {
  // A job still open at this point is not closed through EndDocPort; its file is closed by the
  // PortFile destructor once the last reference to the port goes.
  return guardedCall(FALSE, [&] { return ports.remove(hPort) ? succeedCall() : FALSE; });
}

VOID shutdown(HANDLE hMonitor) {
  guardedCall(0, [&] {
    auto monitor = monitors.remove(hMonitor);
    // Ports hold a reference to their monitor, so those left open must go too or the Monitor would
    // outlive its shutdown. Comparing pointers leaves the ports of other monitor instances alone.
    if (monitor) ports.removeIf([&](const Port& port) { return port.monitor == monitor; });
    return 0;
  });
}

}  // namespace
}  // namespace localmon

// The local ports keep no settings, so the registry functions of `init` are
// not used.
extern "C" __attribute__((visibility("default"))) LPMONITOR2 InitializePrintMonitor2(PMONITORINIT init,
                                                                                    PHANDLE monitorHandle) {
  using namespace localmon;
  return guardedCall<LPMONITOR2>(nullptr, [&]() -> LPMONITOR2 {
    if (!init || !monitorHandle || init->cbSize < sizeof(MONITORINIT)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    auto monitor = std::make_shared<Monitor>();
    MONITOR2& t = monitor->table;
    // The size stops at the offset of the first member not offered, which tells the caller how far
    // the table may be read. The members beyond it stay null from the initialisation of Monitor.
    t.cbSize = offsetof(MONITOR2, pfnSendRecvBidiDataFromPort);
    t.pfnEnumPorts = enumPorts;
    t.pfnOpenPort = openPort;
    t.pfnStartDocPort = startDocPort;
    t.pfnWritePort = writePort;
    t.pfnEndDocPort = endDocPort;
    t.pfnClosePort = closePort;
    t.pfnShutdown = shutdown;
    *monitorHandle = monitors.add(monitor);
    SetLastError(ERROR_SUCCESS);
    // The table is part of the Monitor, so this pointer is good only while that object lives; the
    // caller must not use it after Shutdown.
    return &monitor->table;
  });
}
