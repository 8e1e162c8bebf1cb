/*
 * Turns the records the platform reader returns for one event source into plain values a test can
 * compare, keeping their order and, of each record's insertion strings, just the first.
 */
#include "event_log_reader.h"

#include <platform/eventlog_reader.h>

namespace eventlogtest {

std::vector<RecordedEvent> eventsOf(const std::u16string& source) {
  std::vector<RecordedEvent> events;
  for (const auto& record : platform::readEventLog(source)) {
    RecordedEvent event;
    event.type = record.type;
    event.category = record.category;
    event.eventId = record.eventId;
    event.userSid = std::u16string(record.user.begin(), record.user.end());  // "S-1-..." is ASCII
    event.text = record.strings.empty() ? std::u16string() : record.strings.front();
    events.push_back(std::move(event));
  }
  return events;
}

}  // namespace eventlogtest
