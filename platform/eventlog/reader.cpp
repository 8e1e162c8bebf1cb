/*
 * Parses the log file of a source back into events, in the order they were appended. Each header
 * line says how many strings follow, and each string is read by its byte count, not by line.
 * Reading stops at a line that is not an event header or at a string that is cut short, and the
 * events completed before it are returned.
 */
#include <platform/eventlog_reader.h>
#include <platform/text.h>

#include <fstream>
#include <sstream>

namespace platform {
namespace {

// The value of "key=value" among the header's tab-separated fields.
std::string field(const std::string& header, const std::string& key) {
  std::istringstream fields(header);
  std::string item;
  while (std::getline(fields, item, '\t'))
    if (item.rfind(key + "=", 0) == 0) return item.substr(key.size() + 1);
  return "";
}

// Text that is missing, not numeric or out of range reads as 0.
unsigned long number(const std::string& text) {
  try {
    return std::stoul(text);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

std::vector<EventRecord> readEventLog(std::u16string_view source) {
  std::vector<EventRecord> events;
  std::ifstream file(eventLogFile(source), std::ios::binary);
  std::string header;
  while (std::getline(file, header)) {
    if (header.rfind("event\t", 0) != 0) break;
    EventRecord event;
    event.type = static_cast<WORD>(number(field(header, "type")));
    event.category = static_cast<WORD>(number(field(header, "category")));
    event.eventId = static_cast<DWORD>(number(field(header, "id")));
    event.user = field(header, "user");
    event.time = field(header, "time");
    event.data = field(header, "data");
    const unsigned long count = number(field(header, "strings"));
    for (unsigned long i = 0; i < count; ++i) {
      std::string length;
      if (!std::getline(file, length)) return events;
      std::string text(number(length), '\0');
      // The newline after the text must be there too; without it the record counts as cut.
      if (!file.read(text.data(), static_cast<std::streamsize>(text.size())) || file.get() != '\n') return events;
      event.strings.push_back(toUtf16(text));
    }
    events.push_back(std::move(event));
  }
  return events;
}

}  // namespace platform
