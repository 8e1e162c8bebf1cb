/*
 * Packs and unpacks message fields byte by byte, so the result does not depend on the machine's
 * byte order or alignment. The writer appends to one growing vector; the reader moves an offset
 * over bytes it does not own, which must outlive it. Fields carry no type marks, so they must be
 * read in the order they were written.
 */
#include "common/pipe_codec.h"

#include <cstring>

namespace pipecodec {

PipeWriter& PipeWriter::u8(uint8_t value) { return bytes(&value, 1); }

PipeWriter& PipeWriter::u16(uint16_t value) {
  const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return bytes(b, 2);
}

PipeWriter& PipeWriter::u32(uint32_t value) {
  // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
  const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return bytes(b, 4);
}

PipeWriter& PipeWriter::u64(uint64_t value) {
  u32(static_cast<uint32_t>(value));
  return u32(static_cast<uint32_t>(value >> 32));
}

// The text goes in with one resize of the buffer: a record holds several
// texts, and a store holds thousands of records.
PipeWriter& PipeWriter::wide(const std::u16string& text) {
  // For "ab" the length is 6, followed by 61 00 62 00 00 00.
  u32(static_cast<uint32_t>(2 * text.size() + 2));
  const size_t at = data_.size();
  data_.resize(at + 2 * text.size() + 2);
  uint8_t* out = data_.data() + at;
  for (char16_t unit : text) {
    *out++ = static_cast<uint8_t>(unit);
    *out++ = static_cast<uint8_t>(unit >> 8);
  }
  out[0] = out[1] = 0;
  return *this;
}

PipeWriter& PipeWriter::narrow(const std::string& text) {
  u32(static_cast<uint32_t>(text.size() + 1));
  bytes(text.data(), text.size());
  return u8(0);
}

PipeWriter& PipeWriter::bytes(const void* data, size_t size) {
  // An empty source may have a null pointer, which memcpy must not be given.
  if (size == 0) return *this;
  const size_t at = data_.size();
  data_.resize(at + size);
  std::memcpy(data_.data() + at, data, size);
  return *this;
}

const uint8_t* PipeReader::take(size_t count) {
  // Comparing with what remains avoids the overflow that offset_ + count could have; on a throw
  // the offset has not moved.
  if (count > remaining()) throw PipeFieldError("field runs past the end of the message");
  const uint8_t* p = data_ + offset_;
  offset_ += count;
  return p;
}

void PipeReader::skip(size_t count) { take(count); }

uint8_t PipeReader::u8() { return *take(1); }

uint16_t PipeReader::u16() {
  const uint8_t* p = take(2);
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t PipeReader::u32() {
  const uint8_t* p = take(4);
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t PipeReader::u64() {
  // Read in a statement of its own, since the operands of | have no fixed evaluation order.
  const uint64_t low = u32();
  return low | (static_cast<uint64_t>(u32()) << 32);
}

std::u16string PipeReader::wide() {
  const uint32_t length = u32();
  const uint8_t* p = take(length);
  std::u16string text;
  text.reserve(length / 2);
  // An odd last byte is ignored. The offset is already past the whole field, even when a NUL ends
  // the text early.
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    const char16_t unit = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

std::string PipeReader::narrow() {
  const uint32_t length = u32();
  const auto* p = reinterpret_cast<const char*>(take(length));
  return std::string(p, strnlen(p, length));
}

}  // namespace pipecodec
