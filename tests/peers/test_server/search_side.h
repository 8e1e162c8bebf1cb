// The server's side of the printer search tool's requests: the printer
// search (command 17) and the location request (command 62). Each answer is
// a first batch with the counts, then one batch per record; the counts may
// announce more records than are sent.
#pragma once

#include "test_server/test_server.h"

namespace peer {

struct SearchRecordFields {
  int32_t printerId = 0;
  std::string queueUuid{};
  std::u16string name{}, location{}, comment{}, model{};
  uint16_t word = 0;
  uint8_t flags[6] = {};
};
Fields searchRecord(const SearchRecordFields& record);

// Command 17: the count (u16), then the records.
Handler answerPrinterSearch(uint16_t count, std::vector<SearchRecordFields> records);
inline Handler answerPrinterSearch(std::vector<SearchRecordFields> records) {
  const auto count = static_cast<uint16_t>(records.size());
  return answerPrinterSearch(count, std::move(records));
}

// The criteria of a command-17 request, read from its data message in wire
// order; the two constant bytes (fields 13 and 15) are kept to be checked.
struct ReceivedSearch {
  std::u16string text1, text2;
  int32_t value1 = 0, locationId = 0;
  std::u16string name, location, text3, model;
  uint16_t word = 0;
  uint8_t duplex = 0, colour = 0, flag3 = 0, field13 = 0, flag5 = 0, field15 = 0;
};
ReceivedSearch readPrinterSearch(const Request& request);

struct LocationRecordFields {
  int32_t id = 0;
  int32_t second = 0;
  std::u16string name{};
  int32_t hasChildren = 0;
};

// Command 62: the entry and number counts (u16 each), the entries, then the
// numbers. Announced counts default to what is sent.
struct LocationAnswer {
  std::vector<LocationRecordFields> entries{};
  std::vector<int32_t> numbers{};
  std::optional<uint16_t> announcedEntries{}, announcedNumbers{};
};
Handler answerLocations(LocationAnswer answer);

// A command-62 request as it arrived.
struct ReceivedLocationRequest {
  int32_t parentId = 0;
  uint16_t mode = 0;
  std::u16string text;
};
ReceivedLocationRequest readLocationRequest(const Request& request);

}  // namespace peer
