/*
 * Picks the handler by the number that opens a request and passes it the same reader, already
 * moved past that number.
 */
#include "dispatcher.h"

#include <winerror.h>

namespace platform::spooler {

// Adding an operation twice replaces the earlier handler.
void Dispatcher::add(Op op, Handler handler) { handlers_[op] = std::move(handler); }

Bytes Dispatcher::dispatch(IpcConnection& connection, const Bytes& request) const {
  try {
    WireReader reader(request);
    auto it = handlers_.find(reader.u32());
    if (it == handlers_.end()) return failure(ERROR_INVALID_FUNCTION);
    CallContext context{connection};
    return it->second(context, reader);
  } catch (const WireError&) {
    return failure(ERROR_INVALID_PARAMETER);
  }
}

}  // namespace platform::spooler
