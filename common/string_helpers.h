// Text helpers shared by every deliverable: UTF-8/UTF-16 conversion,
// printf-style formatting into strings, case, replace, trim, pad and quote
// helpers, and the fields of a time-stamp text. Wide text is UTF-16
// (std::u16string); narrow text is UTF-8 unless a function says otherwise.
// The functions keep no state and may be called from any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

// ---------------------------------------------------------------------------
// Conversion. The strict converters throw std::range_error("bad conversion")
// on input that is not valid UTF-8 or UTF-16 (an unpaired surrogate, a stray
// continuation byte, an overlong or truncated sequence, a code point above
// U+10FFFF). A null array converts to an empty string.

std::string wideToUtf8(const std::u16string& text);
std::string wideToUtf8(const char16_t* text);
std::u16string utf8ToWide(const std::string& text);
std::u16string utf8ToWide(const char* text);

// One byte per UTF-16 unit: the unit's low 8 bits.
std::string wideToNarrowLossy(const std::u16string& text);
std::string wideToNarrowLossy(const char16_t* text);
// One UTF-16 unit per byte, the byte sign-extended (0x80-0xFF give
// 0xFF80-0xFFFF), so that wideToNarrowLossy gives the bytes back.
std::u16string narrowToWideLossy(const std::string& text);
std::u16string narrowToWideLossy(const char* text);

// Write the text converted (strictly) to the other form; return the stream.
std::basic_ostream<char16_t>& streamUtf8AsWide(std::basic_ostream<char16_t>& out,
                                               const std::string& text);
std::ostream& streamWideAsUtf8(std::ostream& out, const std::u16string& text);

// ---------------------------------------------------------------------------
// printf-style formatting.
//
// The conversions d i u o x X c s S e E f g G and %% are understood, with the
// flags - + space # 0, a width and a precision (either may be *), and the
// length modifiers hh h l ll L z j t I I32 I64. Arguments are typed: an
// integer is printed by its own type and width (hh and h narrow it as printf
// does), and a string argument may be narrow or wide in either overload: text
// of the other form is converted, invalid sequences becoming U+FFFD. A null
// string prints as "(null)". A conversion without an argument is copied as it
// stands, an argument that does not fit its conversion is printed by its own
// type, and %n writes nothing. Formatting never throws on bad content.

class FormatArg {
 public:
  enum class Kind { Signed, Unsigned, Floating, Narrow, Wide };

  template <std::integral T>
  FormatArg(T value) : size_(sizeof(T)) {  // implicit: formatString wraps each argument
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Signed;
      signed_ = value;
    } else {
      kind_ = Kind::Unsigned;
      unsigned_ = value;
    }
  }
  template <typename T>
    requires std::is_enum_v<T>
  FormatArg(T value) : FormatArg(static_cast<std::underlying_type_t<T>>(value)) {}
  FormatArg(double value) : kind_(Kind::Floating), floating_(value) {}
  FormatArg(const char* text) : kind_(Kind::Narrow), isNull_(text == nullptr) {
    if (text) narrow_ = text;
  }
  FormatArg(std::string_view text) : kind_(Kind::Narrow), narrow_(text) {}
  FormatArg(const char16_t* text) : kind_(Kind::Wide), isNull_(text == nullptr) {
    if (text) wide_ = text;
  }
  FormatArg(std::u16string_view text) : kind_(Kind::Wide), wide_(text) {}

  Kind kind() const { return kind_; }
  size_t size() const { return size_; }
  bool isNull() const { return isNull_; }
  long long signedValue() const { return signed_; }
  unsigned long long unsignedValue() const { return unsigned_; }
  double floatingValue() const { return floating_; }
  std::string_view narrow() const { return narrow_; }
  std::u16string_view wide() const { return wide_; }

 private:
  Kind kind_;
  size_t size_ = 0;  // bytes of an integer argument
  bool isNull_ = false;
  long long signed_ = 0;
  unsigned long long unsigned_ = 0;
  double floating_ = 0;
  std::string_view narrow_;
  std::u16string_view wide_;
};

std::u16string formatStringWithArgs(std::u16string_view format,
                                    std::initializer_list<FormatArg> args);
std::string formatStringWithArgs(std::string_view format,
                                 std::initializer_list<FormatArg> args);

template <typename... Args>
std::u16string formatString(std::u16string_view format, const Args&... args) {
  return formatStringWithArgs(format, {FormatArg(args)...});
}
template <typename... Args>
std::string formatString(std::string_view format, const Args&... args) {
  return formatStringWithArgs(format, {FormatArg(args)...});
}

// ---------------------------------------------------------------------------
// Case, replace, quote, trim, pad.

// Every unit through towupper.
std::u16string toUpperCase(std::u16string text);
// 0 when both texts have the same length and every pair of units is equal
// after towupper; 1 otherwise. A null array counts as empty.
int compareNoCase(const char16_t* a, const char16_t* b);

// Replace every occurrence of the pattern, searching on behind each inserted
// replacement, so a replacement that contains the pattern is not replaced
// again. An empty pattern changes nothing.
void replaceAllInPlace(std::u16string& text, const std::u16string& pattern,
                       const std::u16string& replacement);
void replaceAllInPlace(std::string& text, const std::string& pattern,
                       const std::string& replacement);
std::u16string replaceAll(std::u16string text, const std::u16string& pattern,
                          const std::u16string& replacement);
std::string replaceAll(std::string text, const std::string& pattern,
                       const std::string& replacement);

// Every apostrophe doubled. An input that already holds the placeholder
// "ÖRGLL" comes out with "''" in its place.
std::u16string escapeSingleQuotes(std::u16string text);

// Leading and trailing blanks (U+0020 only) removed.
std::u16string trimSpaces(std::u16string text);
std::string trimSpaces(std::string text);

// The text when it has at most maxLength units; else its first
// (maxLength - suffix length) units and the suffix. A suffix longer than the
// maximum is itself cut to the maximum, so the result never exceeds it.
std::u16string truncateWithSuffix(const std::u16string& text, size_t maxLength,
                                  const std::u16string& suffix);

// The text right-aligned in a field of the width, filled on the left; a text
// at least as long as the width, or a negative width, gives the text whole.
std::u16string padLeft(char16_t fill, int width, const std::u16string& text);
// As padLeft, but "OVERFLOW" when the text is longer than 100 bytes or the
// width is greater than 200.
std::string padLeftBounded(char fill, int16_t width, const std::string& text);

// Only the digits 0-9 kept.
std::u16string keepDigitsOnly(const std::u16string& text);
std::string keepDigitsOnly(const std::string& text);

// ---------------------------------------------------------------------------
// Fields of a time-stamp text YYYYMMDDThhmmss[.fraction]. Each sets the piece
// (empty when the text is too short or lacks the "T" or ".") and returns
// whether it is non-empty.

bool timestampYear(const std::u16string& text, std::u16string& piece);
bool timestampMonth(const std::u16string& text, std::u16string& piece);
bool timestampDay(const std::u16string& text, std::u16string& piece);
bool timestampHour(const std::u16string& text, std::u16string& piece);
bool timestampMinute(const std::u16string& text, std::u16string& piece);
bool timestampSecond(const std::u16string& text, std::u16string& piece);
bool timestampFraction(const std::u16string& text, std::u16string& piece);

// Finds "timeCreated=" and reads the time stamp behind it. The result text is
// YYYY-MM-DDThh:mm:ss, with ".fraction" appended when withFraction is set;
// without the flag a fraction goes to the fraction output (which is left
// alone when there is none, or when the flag is set). Returns true when all
// six date and time pieces are present, and with the flag the fraction too.
// When "timeCreated=" is missing: false, and no output is changed.
bool parseTimeCreated(const std::u16string& text, std::u16string& result,
                      bool withFraction, std::u16string& fraction);
