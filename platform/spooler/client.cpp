#include <errhandlingapi.h>
#include <platform/machine_root.h>
#include <platform/spooler_protocol.h>
#include <winerror.h>

namespace platform::spooler {

std::filesystem::path socketPath() { return stateFolder("spooler") / "spoolsv.sock"; }

Reply call(const WireWriter& request) {
  // One connection per thread: a call blocks only its own thread, and a
  // monitor running inside the spooler can call back into it.
  thread_local IpcClient client(socketPath());
  return callWithReply(client, request, RPC_S_SERVER_UNAVAILABLE);
}

}  // namespace platform::spooler
