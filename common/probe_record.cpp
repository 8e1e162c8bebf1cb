/*
 * Packs a probe result into its fixed-size record and unpacks it again, byte by byte, so the
 * layout depends on neither the processor's byte order nor struct padding.
 */
#include "common/probe_record.h"

namespace probe {
namespace {

void putI32(uint8_t* at, int32_t value) {
  // Shifting is done unsigned: 1 becomes 01 00 00 00 and -1 becomes FF FF FF FF.
  const auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

int32_t getI32(const uint8_t* at) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(at[i]) << (8 * i);
  return static_cast<int32_t>(bits);
}

}  // namespace

std::array<uint8_t, kRecordSize> encodeRecord(const ProbeResult& result) {
  std::array<uint8_t, kRecordSize> record{};
  putI32(&record[4], result.pages);
  putI32(&record[8], result.greyPages);
  putI32(&record[12], result.result);
  return record;
}

std::optional<ProbeResult> decodeRecord(const uint8_t* message, size_t size) {
  if (!message || size != kRecordSize) return std::nullopt;
  return ProbeResult{getI32(message + 4), getI32(message + 8), getI32(message + 12)};
}

}  // namespace probe
