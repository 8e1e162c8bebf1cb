// Reading back what ReportEventW wrote, for tests and tools.
//
// The events of a source are kept in sharedStateFolder("eventlog")/<source>.log,
// the source's name lower-cased in ASCII and written as by encodeFileName.
// Each event is one record, appended whole:
//
//   event<TAB>type=<n><TAB>category=<n><TAB>id=<n><TAB>user=<SID as text, or
//   empty><TAB>time=<UTC, YYYY-MM-DDThh:mm:ss.mmmZ><TAB>data=<raw data in
//   hexadecimal><TAB>strings=<count><LF>
//
// followed, for each insertion string, by its length in UTF-8 bytes, <LF>,
// the bytes and <LF>. A string may hold line breaks; the length frames it.
#pragma once

#include <wintypes.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct EventRecord {
  WORD type = 0;
  WORD category = 0;
  DWORD eventId = 0;
  std::string user;  // "S-1-5-..." or empty
  std::string time;
  std::string data;  // hexadecimal
  std::vector<std::u16string> strings;
};

std::filesystem::path eventLogFile(std::u16string_view source);

// The source's events in the order written; empty when it has none. A
// damaged tail (a record cut short) ends the list.
std::vector<EventRecord> readEventLog(std::u16string_view source);

}  // namespace platform
