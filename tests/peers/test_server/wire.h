// The wire forms of the server protocol, from its tables (little-endian):
//   message: u8 type (0 header, 1 data, 2 item) | u32 total length incl. 5 | fields
//   batch:   u8 count | u32 data length | u32 byte sum of the data | messages
//   S field: u16 byte count | bytes        W field: u16 byte count | UTF-16LE
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace peer {

using Bytes = std::vector<uint8_t>;

struct Message {
  uint8_t type = 1;
  Bytes payload;
};

// Appends fields to a payload.
class Fields {
 public:
  Fields& u8(uint8_t v);
  Fields& u16(uint16_t v);
  Fields& u32(uint32_t v);
  Fields& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  Fields& str(std::string_view text);
  Fields& wstr(std::u16string_view text);
  Fields& raw(const Bytes& bytes);
  Message message(uint8_t type = 1) const { return Message{type, payload_}; }
  const Bytes& payload() const { return payload_; }

 private:
  Bytes payload_;
};

// Reads fields of a payload; throws std::out_of_range past its end.
class FieldReader {
 public:
  explicit FieldReader(const Message& message) : payload_(message.payload) {}
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  int32_t i32() { return static_cast<int32_t>(u32()); }
  std::string str();
  std::u16string wstr();
  size_t remaining() const { return payload_.size() - position_; }

 private:
  const uint8_t* take(size_t n);
  const Bytes& payload_;
  size_t position_ = 0;
};

Message commandHeader(uint16_t command, uint16_t version);
Bytes encodeMessage(const Message& message);
Bytes encodeBatch(const std::vector<Message>& messages);
uint32_t byteSum(const uint8_t* data, size_t size);
uint32_t le32(const uint8_t* at);
void putLe32(Bytes& out, uint32_t v);

// Splits a batch's data part into count messages; nothing when they do not
// fit.
std::optional<std::vector<Message>> splitMessages(uint8_t count, const Bytes& data);

// UTF-16 big-endian bytes of the units, with the NUL unit (the file
// transfer's name form), and back (up to the NUL unit).
Bytes utf16BigEndianWithNul(std::u16string_view name);
std::u16string fromUtf16BigEndian(const Bytes& bytes);

}  // namespace peer
