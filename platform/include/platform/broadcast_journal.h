// The journal of messages broadcast to all top-level windows:
// <root>/state/broadcast/journal, one record a line, appended by every
// process of the machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct BroadcastRecord {
  uint32_t processId = 0;
  uint32_t message = 0;
  uint64_t wParam = 0;
  std::u16string text;  // lParam's text for the messages that carry one, else empty
  bool hasText = false;
  uint32_t flags = 0;
  uint32_t timeoutMs = 0;
};

std::vector<BroadcastRecord> readBroadcastJournal();

}  // namespace platform
