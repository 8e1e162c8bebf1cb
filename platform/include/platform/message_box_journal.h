// The journal of message boxes of programs without a window:
// <root>/state/messagebox/journal, one record a line, appended by every
// process of the machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct MessageBoxRecord {
  uint32_t processId = 0;
  std::u16string caption;
  std::u16string text;
  uint32_t style = 0;
  int result = 0;  // the button the box answered with
};

std::vector<MessageBoxRecord> readMessageBoxJournal();

}  // namespace platform
