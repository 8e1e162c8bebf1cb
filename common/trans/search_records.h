// What the printer search tool's requests bring back: the printers that
// match a search (command 17) and the server's locations, also called
// regions (command 62).
#pragma once

#include <cstdint>
#include <string>

namespace trans {

// One printer of a search reply, as received.
struct PrinterSearchResult {
  int32_t printerId = 0;
  std::string queueUuid;
  std::u16string name, location, comment, model;
  uint16_t word = 0;
  uint8_t flags[6] = {};
};

// One record as getNextSearchResult hands it out: its position (the records
// left before the call, counting from 1) and the flags in the widths the
// callers take them in.
struct HandedOutSearchResult {
  uint16_t position = 0;
  int32_t printerId = 0;
  std::string queueUuid{};
  std::u16string name{}, location{}, comment{}, model{};
  uint16_t word = 0;
  uint32_t flag1 = 0, flag2 = 0, flag3 = 0, flag4 = 0;
  bool flag5 = false;
  uint16_t flag6 = 0;
};

// The criteria of a search, in wire order.
struct PrinterSearchCriteria {
  std::u16string text1{}, text2{};  // the search dialog sends both empty
  int32_t value1 = 0;           // always 0
  int32_t locationId = 0;       // the chosen region; 0 for all regions
  std::u16string name{}, location{}, text3{}, model{};
  uint16_t word = 0;
  uint8_t duplex = 0, colour = 0;  // 2 when required, else 0
  uint8_t flag3 = 0, flag5 = 1;
};

// One location of a location reply.
struct LocationEntry {
  std::u16string name{};
  int32_t id = 0;
  int32_t second = 0;  // kept, not used
  int32_t hasChildren = 0;
};

// The two forms of a location request.
enum LocationRequestMode : uint16_t {
  kLocationChildren = 0,       // the locations directly below parentId
  kLocationMatchDirectory = 1  // the locations along a directory path "A/B/C"
};

}  // namespace trans
