// The spooler process's table of operations. Each area of the spooler
// registers its operations; a request for an unknown operation is answered
// with ERROR_INVALID_FUNCTION, and a malformed one with
// ERROR_INVALID_PARAMETER, never by ending the process.
#pragma once

#include <platform/ipc.h>
#include <platform/spooler_protocol.h>

#include <functional>
#include <map>

namespace platform::spooler {

struct CallContext {
  IpcConnection& connection;

  // Administrators (root) may change what the spooler holds; every local
  // account may use it.
  bool callerIsAdministrator() const { return connection.peer.uid == 0; }
};

class Dispatcher {
 public:
  using Handler = std::function<Bytes(CallContext& context, WireReader& arguments)>;

  void add(Op op, Handler handler);
  Bytes dispatch(IpcConnection& connection, const Bytes& request) const;

 private:
  std::map<uint32_t, Handler> handlers_;
};

// Areas of the spooler.
void registerDirectoryOps(Dispatcher& dispatcher);
void registerPrinterOps(Dispatcher& dispatcher);
void registerPrinterSecurityOps(Dispatcher& dispatcher);
void registerDriverOps(Dispatcher& dispatcher);
void registerPrinterDataOps(Dispatcher& dispatcher);
void registerPortOps(Dispatcher& dispatcher);
void registerJobOps(Dispatcher& dispatcher);
void registerChangeOps(Dispatcher& dispatcher);

// The jobs area's part in SetPrinterW's purge: deletes every job of the
// printer; false when the printer is unknown to it.
bool purgePrinterJobs(const std::u16string& printerName);

}  // namespace platform::spooler
