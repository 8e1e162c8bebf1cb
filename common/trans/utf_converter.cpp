#include "common/trans/utf_converter.h"

#include <bit>
#include <string_view>

namespace unicode {
namespace {

constexpr char16_t kMark = 0xFEFF;
constexpr char16_t kSwappedMark = 0xFFFE;
constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool hostIsLittleEndian() { return std::endian::native == std::endian::little; }

// Whether units in the mode's order must be swapped to read them in host
// order (and back).
bool swapsForMode(int mode) {
  if (mode == kHostOrder) return false;
  const bool littleEndian = mode == kLittleEndian;
  return littleEndian != hostIsLittleEndian();
}

// The units up to the first 0 unit, at most maxUnits of them.
std::u16string_view terminatedUnits(const char16_t* units, size_t maxUnits) {
  if (units == nullptr) return {};
  size_t length = 0;
  while (length < maxUnits && units[length] != 0) ++length;
  return {units, length};
}

bool startsWithMark(std::u16string_view units) {
  return !units.empty() && (units.front() == kMark || units.front() == kSwappedMark);
}

// Decodes host-order units (already cut at the terminator), swapping each
// unit's bytes first when asked.
std::u32string decodeUnits(std::u16string_view units, bool swap) {
  auto unitAt = [&](size_t i) -> char32_t {
    return swap ? byteSwap16(units[i]) : static_cast<uint16_t>(units[i]);
  };

  std::u32string codePoints;
  codePoints.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = unitAt(i);
    if (isHighSurrogate(unit)) {
      if (i + 1 == units.size()) break;  // the end: the high surrogate is dropped
      const char32_t next = unitAt(i + 1);
      if (isLowSurrogate(next)) {
        codePoints += 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else {
        codePoints += unit;
      }
    } else if (!isLowSurrogate(unit)) {
      codePoints += unit;
    }
  }
  return codePoints;
}

// Decodes in the mode's order; a leading mark's order wins over the mode.
std::u32string decode(std::u16string_view units, int mode) {
  bool swap = swapsForMode(mode);
  if (startsWithMark(units)) {
    swap = units.front() == kSwappedMark;
    units.remove_prefix(1);
  }
  return decodeUnits(units, swap);
}

template <typename Append>
void encode(const std::u32string& codePoints, Append append) {
  for (char32_t cp : codePoints) {
    if (isHighSurrogate(cp) || cp > 0x10FFFF) {
      append(kReplacement);
    } else if (cp <= 0xFFFF) {
      append(cp);
    } else {
      append(0xD800 + ((cp - 0x10000) >> 10));
      append(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
}

}  // namespace

uint16_t byteSwap16(uint16_t unit) { return static_cast<uint16_t>((unit << 8) | (unit >> 8)); }

UTFConverter::UTFConverter(const std::u16string& text) {
  setUTF16(text.data(), text.size(), kHostOrder);
}

UTFConverter::UTFConverter(const char16_t* units, int mode) { setUTF16(units, mode); }

void UTFConverter::setUTF16(const char16_t* units, int mode) {
  setUTF16(units, SIZE_MAX, mode);
}

void UTFConverter::setUTF16(const char16_t* units, size_t unitCount, int mode) {
  codePoints_ = decode(terminatedUnits(units, unitCount), mode);
}

void UTFConverter::setUTF16Bytes(const uint8_t* bytes, size_t byteCount, int mode) {
  // Assembled byte by byte into host-order units, so the data may sit at any
  // offset of a message buffer.
  std::u16string units;
  if (bytes != nullptr) {
    units.reserve(byteCount / 2);
    for (size_t i = 0; i + 1 < byteCount; i += 2) {
      const uint16_t unit = hostIsLittleEndian() ? (bytes[i] | (bytes[i + 1] << 8))
                                                 : ((bytes[i] << 8) | bytes[i + 1]);
      if (unit == 0) break;
      units += static_cast<char16_t>(unit);
    }
  }
  codePoints_ = decode(units, mode);
}

std::unique_ptr<char16_t[]> UTFConverter::toUTF16(bool withMark, int mode) const {
  const bool swap = swapsForMode(mode);
  auto buffer = std::make_unique<char16_t[]>(getUTF16ByteLength(withMark) / 2 + 1);
  size_t n = 0;
  auto append = [&](char32_t unit) {
    const auto value = static_cast<uint16_t>(unit);
    buffer[n++] = static_cast<char16_t>(swap ? byteSwap16(value) : value);
  };
  if (withMark) append(kMark);
  encode(codePoints_, append);
  buffer[n] = 0;
  return buffer;
}

std::u16string UTFConverter::toWString() const {
  std::u16string text;
  text.reserve(codePoints_.size());
  encode(codePoints_, [&](char32_t unit) { text += static_cast<char16_t>(unit); });
  return text;
}

size_t UTFConverter::getUTF16ByteLength(bool withMark) const {
  size_t bytes = withMark ? 2 : 0;
  for (char32_t cp : codePoints_) bytes += (cp >= 0x10000 && cp <= 0x10FFFF) ? 4 : 2;
  return bytes;
}

size_t UTFConverter::countCodePoints(const char16_t* units) {
  // Counted in host order: a leading mark is skipped, but does not reorder.
  std::u16string_view text = terminatedUnits(units, SIZE_MAX);
  if (startsWithMark(text)) text.remove_prefix(1);
  return decodeUnits(text, false).size();
}

}  // namespace unicode
