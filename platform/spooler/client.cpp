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
  Reply reply;
  auto bytes = client.call(request.bytes());
  if (!bytes) {
    reply.error = RPC_S_SERVER_UNAVAILABLE;
    return reply;
  }
  try {
    WireReader reader(*bytes);
    reply.ok = reader.u32() != 0;
    reply.error = reader.u32();
    const uint8_t* rest = reader.take(reader.remaining());
    reply.payload.assign(rest, rest + (bytes->size() - 8));
  } catch (const WireError&) {
    reply = Reply{false, RPC_S_CALL_FAILED, {}};
  }
  return reply;
}

Bytes success(const WireWriter& results) {
  WireWriter w;
  w.u32(TRUE).u32(ERROR_SUCCESS).raw(results.bytes().data(), results.bytes().size());
  return w.take();
}

Bytes failure(DWORD error) {
  WireWriter w;
  w.u32(FALSE).u32(error);
  return w.take();
}

}  // namespace platform::spooler
