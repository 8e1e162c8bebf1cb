// Answers that go on after their first data message: one record per batch,
// each taken from what the transport has received already (earlier messages
// first) or from the next batch.
#pragma once

#include <cstdint>

#include "common/trans/chux_comm_class.h"

namespace trans {

template <typename Read>
int readRecords(CTrans& transport, uint32_t count, Read&& read) {
  for (uint32_t i = 0; i < count; ++i) {
    TransMessagePtr record = transport.getMessageIX(kDataMessage);
    if (!record && transport.getMessages()) record = transport.getMessageIX(kDataMessage);
    if (!record) return kFailed;
    read(*record);
  }
  return kDone;
}

}  // namespace trans
