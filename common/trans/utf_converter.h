// UTF-16 text in either byte order, with an optional byte-order mark, to
// Unicode code points and back. The server protocol's wide fields are
// little-endian without a mark; a file transfer's name is big-endian.
//
// Decoding is forgiving, as the protocol's peers expect: a high surrogate
// followed by something other than a low surrogate is kept as a code point
// of its own, a low surrogate without its high one is skipped, and a high
// surrogate at the very end is dropped. Encoding writes U+FFFD for a lone
// high surrogate and for values above U+10FFFF. Decoding stops at the first
// 0 unit, and the bounded forms also at the end of the data given, so a wire
// field without a terminator is never read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace unicode {

// Byte-order modes: 1 host order, 3 little-endian, 2 (and 0, and every other
// value) big-endian. A leading mark overrides the mode when decoding.
constexpr int kHostOrder = 1;
constexpr int kBigEndian = 2;
constexpr int kLittleEndian = 3;

// The unit with its two bytes exchanged.
uint16_t byteSwap16(uint16_t unit);

class UTFConverter {
 public:
  UTFConverter() = default;
  // Decodes the string's units in host order.
  explicit UTFConverter(const std::u16string& text);
  // Decodes zero-terminated units in the given mode.
  UTFConverter(const char16_t* units, int mode);
  virtual ~UTFConverter() = default;

  // Replace the held code points with the decoding of zero-terminated units;
  // a null pointer gives an empty array.
  void setUTF16(const char16_t* units, int mode);
  // The same, reading at most unitCount units.
  void setUTF16(const char16_t* units, size_t unitCount, int mode);
  // The same over raw bytes as they arrive off the wire, reading within
  // byteCount bytes; an odd last byte is not a unit and is ignored.
  void setUTF16Bytes(const uint8_t* bytes, size_t byteCount, int mode);

  // A new zero-terminated buffer of the code points encoded in the mode's
  // byte order (each unit's bytes in memory in that order), preceded by a
  // byte-order mark when asked.
  std::unique_ptr<char16_t[]> toUTF16(bool withMark, int mode) const;
  // The code points as host-order text without mark.
  std::u16string toWString() const;
  // Bytes toUTF16 produces, the terminating 0 unit not counted.
  size_t getUTF16ByteLength(bool withMark) const;

  // The code points that zero-terminated host-order units decode to.
  static size_t countCodePoints(const char16_t* units);

  // The held code points; c_str() gives the array with its 0 entry.
  const std::u32string& codePoints() const { return codePoints_; }

 private:
  std::u32string codePoints_;
};

}  // namespace unicode
