/*
 * Turns values into the protocol's bytes and back, with explicit shifts, so the host's byte order
 * does not matter. Fields builds a payload, encodeMessage puts 5 bytes before it, and encodeBatch
 * puts 9 bytes before the joined messages. In the other direction splitMessages cuts a batch's
 * data into messages and FieldReader walks through one payload.
 */
#include "test_server/wire.h"

namespace peer {

Fields& Fields::u8(uint8_t v) {
  payload_.push_back(v);
  return *this;
}

Fields& Fields::u16(uint16_t v) {
  payload_.push_back(static_cast<uint8_t>(v));
  payload_.push_back(static_cast<uint8_t>(v >> 8));
  return *this;
}

Fields& Fields::u32(uint32_t v) {
  putLe32(payload_, v);
  return *this;
}

Fields& Fields::str(std::string_view text) {
  u16(static_cast<uint16_t>(text.size()));
  payload_.insert(payload_.end(), text.begin(), text.end());
  return *this;
}

Fields& Fields::wstr(std::u16string_view text) {
  // The length counts bytes, not units: u"ab" becomes 04 00 61 00 62 00. It has 16 bits, so a text
  // may have at most 32767 units.
  u16(static_cast<uint16_t>(text.size() * 2));
  for (char16_t unit : text) u16(static_cast<uint16_t>(unit));
  return *this;
}

Fields& Fields::raw(const Bytes& bytes) {
  payload_.insert(payload_.end(), bytes.begin(), bytes.end());
  return *this;
}

const uint8_t* FieldReader::take(size_t n) {
  // Comparing with what remains, instead of adding n to the position, cannot overflow. The
  // position stays put when this throws.
  if (n > remaining()) throw std::out_of_range("field past the end of the message");
  // Points into the message's own payload, so the message must outlive the reader.
  const uint8_t* at = payload_.data() + position_;
  position_ += n;
  return at;
}

uint8_t FieldReader::u8() { return *take(1); }

uint16_t FieldReader::u16() {
  const uint8_t* at = take(2);
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

uint32_t FieldReader::u32() { return le32(take(4)); }

std::string FieldReader::str() {
  const uint16_t n = u16();
  const uint8_t* at = take(n);
  return std::string(reinterpret_cast<const char*>(at), n);
}

std::u16string FieldReader::wstr() {
  const uint16_t n = u16();
  const uint8_t* at = take(n);
  std::u16string text;
  // With an odd byte count the last byte is skipped: 5 bytes give two units.
  for (size_t i = 0; i + 1 < n; i += 2) text.push_back(static_cast<char16_t>(at[i] | (at[i + 1] << 8)));
  return text;
}

uint32_t le32(const uint8_t* at) {
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
         (static_cast<uint32_t>(at[3]) << 24);
}

void putLe32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t byteSum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += data[i];
  return sum;
}

// The version precedes the command in the payload: command 30 in version 1 is 01 00 1E 00.
Message commandHeader(uint16_t command, uint16_t version) { return Fields().u16(version).u16(command).message(0); }

Bytes encodeMessage(const Message& message) {
  Bytes out{message.type};
  // The length includes the type byte and itself, so a payload of 4 bytes gives 9.
  putLe32(out, static_cast<uint32_t>(5 + message.payload.size()));
  out.insert(out.end(), message.payload.begin(), message.payload.end());
  return out;
}

Bytes encodeBatch(const std::vector<Message>& messages) {
  Bytes data;
  for (const Message& m : messages) {
    const Bytes one = encodeMessage(m);
    data.insert(data.end(), one.begin(), one.end());
  }
  // The count is a single byte, so a batch holds at most 255 messages.
  Bytes out{static_cast<uint8_t>(messages.size())};
  putLe32(out, static_cast<uint32_t>(data.size()));
  // The sum covers the messages with their own headers, but not the batch's header.
  putLe32(out, byteSum(data.data(), data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::optional<std::vector<Message>> splitMessages(uint8_t count, const Bytes& data) {
  std::vector<Message> messages;
  size_t at = 0;
  for (unsigned i = 0; i < count; ++i) {
    // The offset never passes the end of the data, so this subtraction cannot wrap.
    if (data.size() - at < 5) return std::nullopt;
    const uint32_t total = le32(&data[at + 1]);
    // A total below 5 would put the payload's end before its start.
    if (total < 5 || total > data.size() - at) return std::nullopt;
    messages.push_back(Message{data[at], Bytes(data.begin() + static_cast<long>(at + 5),
                                               data.begin() + static_cast<long>(at + total))});
    at += total;
  }
  // Bytes after the last counted message are ignored.
  return messages;
}

Bytes utf16BigEndianWithNul(std::u16string_view name) {
  Bytes out;
  for (char16_t unit : name) {
    out.push_back(static_cast<uint8_t>(unit >> 8));
    out.push_back(static_cast<uint8_t>(unit));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::u16string fromUtf16BigEndian(const Bytes& bytes) {
  std::u16string text;
  // A lone last byte is ignored, and a missing NUL unit is no error.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

}  // namespace peer
