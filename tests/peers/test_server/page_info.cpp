/*
 * Decodes the two versions of the client's command 35 into plain structs, giving nothing unless
 * the version matches and the fields fill the data message exactly.
 */
#include "test_server/page_info.h"

namespace peer {
namespace {

const Message* answer(const Request& request, uint16_t version) {
  return request.command == 35 && request.version == version ? request.data() : nullptr;
}

}  // namespace

std::optional<PageCount> readPageCount(const Request& request) {
  const Message* data = answer(request, 1);
  if (!data) return std::nullopt;
  try {
    FieldReader r(*data);
    // Braced initialisers are evaluated from left to right, so the reads follow the wire order.
    PageCount count{r.str(), r.u16(), r.u16(), r.u8()};
    if (r.remaining() == 0) return count;
  } catch (const std::out_of_range&) {
  }
  return std::nullopt;
}

std::optional<ProbedPageCount> readProbedPageCount(const Request& request) {
  const Message* data = answer(request, 3);
  if (!data) return std::nullopt;
  try {
    FieldReader r(*data);
    ProbedPageCount count{r.str(), r.u16(), r.u16(), r.u16(), r.i32(), r.u8()};
    if (r.remaining() == 0) return count;
  } catch (const std::out_of_range&) {
  }
  return std::nullopt;
}

}  // namespace peer
