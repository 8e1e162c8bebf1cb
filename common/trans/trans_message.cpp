/*
 * Builds and reads messages in a single byte buffer. When writing, init() lays down a blank
 * header, the writers add fields behind it through append(), and rewind() fills in the real length
 * and type and closes the message to further writing. When reading, parse() copies one message in
 * and the readers move a shared position forward through take(), which holds the bounds check. The
 * free functions at the end run init, setType, writers and rewind in that order for fixed layouts.
 */
#include "common/trans/trans_message.h"

#include <cstring>

#include "common/trans/utf_converter.h"

namespace trans {

namespace {

void putLe16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

void putLe32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

uint32_t le32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
         (static_cast<uint32_t>(at[3]) << 24);
}

// The longest prefix of UTF-8 text within the limit that does not end
// inside a character.
size_t utf8Prefix(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  // text[cut] is the first byte left out. While it is a continuation byte the cut would split a
  // character, so it moves back to that character's lead byte, which is then left out too. With
  // limit 4 and the bytes 61 62 63 C3 A9, cut goes from 4 to 3 and "abc" remains.
  size_t cut = limit;
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

void CTransMessage::init(size_t payloadHint) {
  buffer_.clear();
  buffer_.reserve(kMessageHeaderSize + payloadHint);
  buffer_.resize(kMessageHeaderSize);
  buffer_[0] = 0;
  // A provisional length taken from the hint; rewind() replaces it with the real size, so a hint
  // that is too small costs only a reallocation.
  putLe32(&buffer_[1], static_cast<uint32_t>(kMessageHeaderSize + payloadHint));
  readPosition_ = 0;
  cutFields_ = 0;
  type_ = 0;
  rewound_ = false;
}

void CTransMessage::append(const void* bytes, size_t count) {
  if (rewound_) return;
  // A message written to without init() gets its header here. init() also sets the type back to 0,
  // so setType() belongs after it.
  if (buffer_.empty()) init(0);
  const auto* p = static_cast<const uint8_t*>(bytes);
  buffer_.insert(buffer_.end(), p, p + count);
}

void CTransMessage::writeByte(uint8_t value) { append(&value, 1); }

void CTransMessage::writeBool(bool value) { writeByte(value ? 1 : 0); }

void CTransMessage::writeShort(uint16_t value) {
  uint8_t b[2];
  putLe16(b, value);
  append(b, 2);
}

void CTransMessage::writeInt(uint32_t value) {
  uint8_t b[4];
  putLe32(b, value);
  append(b, 4);
}

void CTransMessage::writeString(std::string_view text) {
  if (rewound_) return;
  const size_t length = utf8Prefix(text, kMaxStringFieldBytes);
  if (length < text.size()) ++cutFields_;
  writeShort(static_cast<uint16_t>(length));
  append(text.data(), length);
}

void CTransMessage::writeWString(std::u16string_view text) {
  if (rewound_) return;
  const size_t nul = text.find(u'\0');
  const unicode::UTFConverter converter(std::u16string(text.substr(0, nul)));
  const auto units = converter.toUTF16(false, unicode::kLittleEndian);
  size_t count = converter.getUTF16ByteLength(false) / 2;
  // 65535 / 2 gives 32767 units, or 65534 bytes. If the last of them is a high surrogate, its
  // partner has been cut off, so only 32766 units are written.
  const size_t maxUnits = kMaxStringFieldBytes / 2;
  if (count > maxUnits) {
    ++cutFields_;
    count = maxUnits;
    // Never leave half a surrogate pair at the end. The units are in
    // little-endian byte order in memory.
    const uint8_t* last = reinterpret_cast<const uint8_t*>(&units[count - 1]);
    const uint16_t unit = le16(last);
    if (unit >= 0xD800 && unit <= 0xDBFF) --count;
  }
  writeShort(static_cast<uint16_t>(count * 2));
  append(units.get(), count * 2);
}

void CTransMessage::rewind() {
  if (buffer_.empty()) init(0);
  putLe32(&buffer_[1], static_cast<uint32_t>(buffer_.size()));
  buffer_[0] = type_;
  readPosition_ = kMessageHeaderSize;
  rewound_ = true;
}

void CTransMessage::parse(const uint8_t* raw, size_t available) {
  if (raw == nullptr) return;
  if (available < kMessageHeaderSize) throw ProtocolError(kReadingOutOfScope);
  const uint32_t total = le32(raw + 1);
  // The length comes from the received bytes, so it is checked at both ends before the copy: below
  // 5 it could not cover its own header, above the available size the copy would run past the
  // buffer. The message is still unchanged when this throws.
  if (total < kMessageHeaderSize || total > available) throw ProtocolError(kReadingOutOfScope);
  buffer_.assign(raw, raw + total);
  type_ = raw[0];
  readPosition_ = kMessageHeaderSize;
  cutFields_ = 0;
  rewound_ = true;
}

// The pointer returned reaches into buffer_ and holds only until the buffer next changes, so the
// readers copy from it at once.
const uint8_t* CTransMessage::take(size_t count) {
  // A position below 5 means that neither rewind() nor parse() has run since init(). Subtracting
  // from the size, instead of adding to the position, keeps a huge count from wrapping round. On
  // failure the position stays put.
  if (readPosition_ < kMessageHeaderSize || count > buffer_.size() - readPosition_)
    throw ProtocolError(kReadingOutsideScope);
  const uint8_t* at = buffer_.data() + readPosition_;
  readPosition_ += count;
  return at;
}

uint8_t CTransMessage::readByte() { return *take(1); }

bool CTransMessage::readBool() { return readByte() != 0; }

uint16_t CTransMessage::readShort() { return le16(take(2)); }

uint32_t CTransMessage::readInt() { return le32(take(4)); }

float CTransMessage::readFloat() {
  const uint32_t bits = readInt();
  float value;
  static_assert(sizeof value == sizeof bits);
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string CTransMessage::readString() {
  if (remaining() < 2) throw ProtocolError(kReadingOutsideScope);
  const size_t start = readPosition_;
  const uint16_t count = readShort();
  if (count > remaining()) {
    // Back to the count, so that a failed string read consumes nothing, just like a failed take().
    readPosition_ = start;
    throw ProtocolError(kReadingOutsideScope);
  }
  const auto* at = reinterpret_cast<const char*>(take(count));
  return std::string(at, count);
}

std::u16string CTransMessage::readWString() {
  if (remaining() < 2) throw ProtocolError(kReadingOutsideScope);
  const size_t start = readPosition_;
  const uint16_t count = readShort();
  if (count > remaining()) {
    readPosition_ = start;
    throw ProtocolError(kReadingOutsideScope);
  }
  // Decoded within the field's own bytes: a field without a NUL never reads
  // into the next one.
  unicode::UTFConverter converter;
  converter.setUTF16Bytes(take(count), count, unicode::kLittleEndian);
  return converter.toWString();
}

TransMessagePtr createCommandHeader(uint16_t command, uint16_t version) {
  auto message = std::make_unique<CTransMessage>();
  message->init(4);
  message->setType(kCommandHeader);
  // The version goes first on the wire, the reverse of the parameter order. Two shorts make the
  // hint of 4 and a finished size of 9.
  message->writeShort(version);
  message->writeShort(command);
  message->rewind();
  return message;
}

TransMessagePtr makeStringReply(std::string_view text) {
  auto message = std::make_unique<CTransMessage>();
  message->init(stringFieldSize(text));
  message->setType(kDataMessage);
  message->writeString(text);
  message->rewind();
  return message;
}

TransMessagePtr makeResultReply(uint16_t result, std::string_view text) {
  auto message = std::make_unique<CTransMessage>();
  message->init(2 + stringFieldSize(text));
  message->setType(kDataMessage);
  message->writeShort(result);
  message->writeString(text);
  message->rewind();
  return message;
}

TransMessagePtr makeByteReply(uint8_t value) {
  auto message = std::make_unique<CTransMessage>();
  message->init(1);
  message->setType(kDataMessage);
  message->writeByte(value);
  message->rewind();
  return message;
}

void putStringField(CTransMessage& message, std::string_view text) { message.writeString(text); }
void putShortField(CTransMessage& message, uint16_t value) { message.writeShort(value); }
void putByteField(CTransMessage& message, uint8_t value) { message.writeByte(value); }
size_t stringFieldSize(std::string_view text) { return text.size() + 2; }

}  // namespace trans
