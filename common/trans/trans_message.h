// One message of the server protocol: a type byte, a 32-bit total length
// (these five header bytes included) and fields written back to back without
// tags. A message is built, finished by rewind() and queued in a transport;
// a received one is parsed out of a batch and read field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace trans {

// A fault of the protocol: a field read past the end of a message, a
// message that does not fit its batch, an unsupported version.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr char kReadingOutOfScope[] = "Reading out of scope";
inline constexpr char kReadingOutsideScope[] = "Reading outside scope";
inline constexpr char kProtocolNotSupported[] = "Protocol not supported";

// Message types.
inline constexpr uint8_t kCommandHeader = 0;
inline constexpr uint8_t kDataMessage = 1;
inline constexpr uint8_t kItemMessage = 2;

inline constexpr size_t kMessageHeaderSize = 5;
// The largest byte count a string field can carry.
inline constexpr size_t kMaxStringFieldBytes = 0xFFFF;

class CTransMessage {
 public:
  CTransMessage() = default;

  // Starts afresh with room for the payload hint; the type is 0 until set.
  void init(size_t payloadHint = 0);
  void setType(uint8_t type) { type_ = type; }
  uint8_t type() const { return type_; }

  // Writers append one field; they do nothing once the message is rewound.
  void writeByte(uint8_t value);
  void writeBool(bool value);
  void writeShort(uint16_t value);
  void writeInt(uint32_t value);
  // A text longer than a field can carry is cut at a character boundary
  // (counted in cutFields()), never wrapped.
  void writeString(std::string_view text);
  // Up to the first NUL, as UTF-16LE without mark.
  void writeWString(std::u16string_view text);

  // Finishes the message: length and type go into the header.
  void rewind();
  bool isRewound() const { return rewound_; }
  size_t size() const { return buffer_.size(); }
  const uint8_t* data() const { return buffer_.data(); }
  // String fields that had to be cut to fit their 16-bit byte count.
  size_t cutFields() const { return cutFields_; }

  // Copies one message out of a received buffer starting at a message
  // header; throws "Reading out of scope" when it does not fit.
  void parse(const uint8_t* raw, size_t available);

  // Readers throw "Reading outside scope" for a field past the end.
  uint8_t readByte();
  bool readBool();
  uint16_t readShort();
  uint32_t readInt();
  float readFloat();
  std::string readString();
  std::u16string readWString();
  // Bytes not yet read.
  size_t remaining() const { return buffer_.size() - readPosition_; }

 private:
  const uint8_t* take(size_t count);
  void append(const void* bytes, size_t count);

  std::vector<uint8_t> buffer_;
  size_t readPosition_ = 0;
  size_t cutFields_ = 0;
  uint8_t type_ = 0;
  bool rewound_ = false;
};

using TransMessagePtr = std::unique_ptr<CTransMessage>;

// Frees an owned message (the pointer becomes empty).
inline void deleteTransMessage(TransMessagePtr& message) { message.reset(); }

// Builders of finished messages.
TransMessagePtr createCommandHeader(uint16_t command, uint16_t version);
TransMessagePtr makeStringReply(std::string_view text);
TransMessagePtr makeResultReply(uint16_t result, std::string_view text);
TransMessagePtr makeByteReply(uint8_t value);

void putStringField(CTransMessage& message, std::string_view text);
void putShortField(CTransMessage& message, uint16_t value);
void putByteField(CTransMessage& message, uint8_t value);
// The wire size of a narrow string field: its bytes plus the count.
size_t stringFieldSize(std::string_view text);

}  // namespace trans
