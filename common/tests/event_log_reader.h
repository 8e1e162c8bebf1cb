// Adapter from the event-log stand-in's test reader to what the event-log
// tests compare.
#pragma once

#include <wintypes.h>

#include <string>
#include <vector>

namespace eventlogtest {

struct RecordedEvent {
  WORD type = 0;
  WORD category = 0;
  DWORD eventId = 0;
  std::u16string userSid;  // string form, empty without a user
  std::u16string text;     // the one insertion string
};

std::vector<RecordedEvent> eventsOf(const std::u16string& source);

}  // namespace eventlogtest
