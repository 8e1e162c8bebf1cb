// The page probe's result record: the one 32-byte message that renderprobe
// writes into the probe pipe the service made for the run, and the service's
// probe client reads. Little-endian; bytes 0-3 and 16-31 are reserved and
// written as zeros.
//
//   offset 4   i32  page count        -1 when the page search did not run
//   offset 8   i32  grey page count   -1 when the grey test did not run
//   offset 12  i32  result code       1 success; the probe's codes otherwise
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace probe {

inline constexpr size_t kRecordSize = 32;
// The service names each run's pipe with this and a decimal number.
inline constexpr const char16_t* kPipeNamePrefix = u"\\\\.\\pipe\\pspipe";

inline constexpr int32_t kSuccess = 1;

struct ProbeResult {
  int32_t pages = -1;
  int32_t greyPages = -1;
  int32_t result = 0;
};

std::array<uint8_t, kRecordSize> encodeRecord(const ProbeResult& result);
// Nothing unless the message is exactly one record.
std::optional<ProbeResult> decodeRecord(const uint8_t* message, size_t size);

}  // namespace probe
