// The client's answer to the page question (command 34): command 35, read
// from the wire tables.
//   version 1: S job id, u16 pages, u16 copies, u8 code (0 counted, 1 time
//              limit reached, 2 not PostScript, 3 not held)
//   version 3: S job id, u16 colour model, u16 colour pages, u16 grey pages,
//              i32 result, u8 flag (-1 counts are sent as 65535)
#pragma once

#include <optional>

#include "test_server/test_server.h"

namespace peer {

struct PageCount {  // version 1
  std::string jobId;
  uint16_t pages = 0, copies = 0;
  uint8_t code = 0;
  bool operator==(const PageCount&) const = default;
};

struct ProbedPageCount {  // version 3
  std::string jobId;
  uint16_t colourModel = 0, colourPages = 0, greyPages = 0;
  int32_t result = 0;
  uint8_t flag = 0;
  bool operator==(const ProbedPageCount&) const = default;
};

// Nothing when the request is not that version of command 35 or its fields
// do not read exactly.
std::optional<PageCount> readPageCount(const Request& request);
std::optional<ProbedPageCount> readProbedPageCount(const Request& request);

}  // namespace peer
