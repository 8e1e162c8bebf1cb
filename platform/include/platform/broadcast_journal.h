// The journal of broadcast window messages: <root>/state/broadcast/journal,
// one record a line, appended by every process of the machine. The two
// messages whose lParam is a text (WM_WININICHANGE, WM_DEVMODECHANGE) keep
// that text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct BroadcastRecord {
  uint32_t processId = 0;
  uint32_t message = 0;
  uint64_t wParam = 0;
  std::u16string text;
};

std::vector<BroadcastRecord> readBroadcastJournal();

}  // namespace platform
