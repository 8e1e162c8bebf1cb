/*
 * Client side of the service manager's wire protocol: call() sends one request over the socket,
 * and the status functions fix the field order that both ends share.
 */
#include <errhandlingapi.h>
#include <platform/machine_root.h>
#include <platform/service_protocol.h>
#include <winerror.h>

namespace platform::services {

std::filesystem::path socketPath() { return stateFolder("services") / "services.sock"; }

// Each thread has its own client, so a call that waits long, such as a service start, does not
// share it with other threads.
Reply call(const WireWriter& request) {
  thread_local IpcClient client(socketPath());
  return callWithReply(client, request, RPC_S_SERVER_UNAVAILABLE);
}

void writeStatus(WireWriter& w, const SERVICE_STATUS& s) {
  w.u32(s.dwServiceType)
      .u32(s.dwCurrentState)
      .u32(s.dwControlsAccepted)
      .u32(s.dwWin32ExitCode)
      .u32(s.dwServiceSpecificExitCode)
      .u32(s.dwCheckPoint)
      .u32(s.dwWaitHint);
}

// Must read in the order writeStatus writes.
SERVICE_STATUS readStatus(WireReader& r) {
  SERVICE_STATUS s{};
  s.dwServiceType = r.u32();
  s.dwCurrentState = r.u32();
  s.dwControlsAccepted = r.u32();
  s.dwWin32ExitCode = r.u32();
  s.dwServiceSpecificExitCode = r.u32();
  s.dwCheckPoint = r.u32();
  s.dwWaitHint = r.u32();
  return s;
}

std::vector<SERVICE_STATUS> statusHistory(const std::u16string& serviceName) {
  WireWriter request;
  request.u32(kOpStatusHistory).text(serviceName);
  auto reply = call(request);
  std::vector<SERVICE_STATUS> history;
  // A failed call looks the same to the caller as an empty history.
  if (!reply.ok) return history;
  WireReader r(reply.payload);
  for (uint32_t n = r.u32(); n > 0; --n) history.push_back(readStatus(r));
  return history;
}

}  // namespace platform::services
