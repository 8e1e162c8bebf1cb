/*
 * Converts text between UTF-8 and UTF-16, formats printf-style strings for both widths, and offers
 * small helpers for case, replacement, trimming, padding and time stamps. The codecs at the top
 * serve both the public conversions, which throw std::range_error on invalid input, and the
 * formatter, which writes a replacement character instead. A formatting call builds one Formatter,
 * which walks the format once, parses each conversion into a ConversionSpec and hands it with its
 * argument to formatOne. Numbers are printed by snprintf as narrow text and then widened, while
 * text arguments are converted, cut and padded here. Lengths, widths and positions count code
 * units, not characters.
 */
#include "common/string_helpers.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <stdexcept>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// UTF-8 and UTF-16 codecs. Strict mode throws on invalid input; lenient mode
// (used only where a formatter must not fail) writes U+FFFD instead.

enum class OnInvalid { Throw, Replace };

constexpr char32_t kReplacement = 0xFFFD;

// A high surrogate opens a UTF-16 pair and a low one closes it; either of them alone is invalid
// text.
bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

[[noreturn]] void throwBadConversion() { throw std::range_error("bad conversion"); }

// Appends one code point as one to four bytes, the lead byte carrying the top bits and each later
// byte six more. U+20AC takes the three-byte branch and gives E2 82 AC. The value is not checked
// here: callers pass neither surrogates nor anything above U+10FFFF.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Code points from U+10000 up become a surrogate pair holding the 20 bits left after subtracting
// 0x10000. For U+1F600 that leaves 0xF600, whose top ten bits give D83D and whose low ten give
// DE00.
void appendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// Joins surrogate pairs into one code point before encoding. A surrogate without its partner is
// invalid: strict mode throws, lenient mode writes U+FFFD for that one unit and goes on with the
// next.
std::string utf16ToUtf8(std::u16string_view in, OnInvalid onInvalid) {
  std::string out;
  // A lower bound only: each unit yields at least one byte, and many yield two or three.
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t unit = in[i];
    if (isHighSurrogate(unit) && i + 1 < in.size() && isLowSurrogate(in[i + 1])) {
      // The increment steps onto the low surrogate, so that the loop does not meet it again as a
      // lone one. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (in[++i] - 0xDC00));
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      if (onInvalid == OnInvalid::Throw) throwBadConversion();
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

// Decodes one UTF-8 sequence starting at in[i]; advances i past it. Returns
// false (i advanced by one byte) when the sequence is invalid.
bool decodeUtf8(std::string_view in, size_t& i, char32_t& cp) {
  // The caller guarantees i < in.size(). Moving past the lead byte at once means that every
  // failing return below has consumed exactly one byte, so a lenient caller always makes progress.
  const unsigned char lead = static_cast<unsigned char>(in[i++]);
  if (lead < 0x80) {
    cp = lead;
    return true;
  }
  size_t extra;
  // The smallest code point that needs this many bytes; a smaller result is an overlong form and
  // is refused at the end.
  char32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, min = 0x80, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, min = 0x800, cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, min = 0x10000, cp = lead & 0x07;
  } else {
    return false;  // continuation byte, overlong lead C0/C1, or F5-FF
  }
  // i is at most in.size() here, so the subtraction cannot wrap; a sequence cut off by the end of
  // the text is invalid.
  if (in.size() - i < extra) return false;
  // Reads ahead without moving i, which advances over these bytes only once the whole sequence has
  // proved valid.
  for (size_t k = 0; k < extra; ++k) {
    const unsigned char next = static_cast<unsigned char>(in[i + k]);
    if ((next & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (next & 0x3F);
  }
  // The lead byte ranges alone let some bad sequences through: E0 80 80 is overlong, ED A0 80
  // encodes a surrogate, and F4 90 80 80 lies above U+10FFFF.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += extra;
  return true;
}

// In lenient mode each byte that starts no valid sequence gives its own U+FFFD. A text ending in
// E2 82 therefore ends in two of them: one for the cut-off lead, one for the stray continuation
// byte.
std::u16string utf8ToUtf16(std::string_view in, OnInvalid onInvalid) {
  std::u16string out;
  // Enough for the whole result, since no sequence gives more units than it has bytes.
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    char32_t cp;
    if (!decodeUtf8(in, i, cp)) {
      if (onInvalid == OnInvalid::Throw) throwBadConversion();
      cp = kReplacement;
    }
    appendUtf16(out, cp);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The formatter, written once for narrow and wide output.

struct ConversionSpec {
  // The flag characters as written, plus a '-' added when a negative width came from an argument.
  std::string flags;
  // -1 means not given, for the width and the precision alike; a precision of 0 is a real one.
  int width = -1;
  int precision = -1;
  // Only "hh" and "h" change the printed value; the other modifiers are parsed and then ignored,
  // because an argument knows its own size.
  std::string length;
  char conversion = 0;

  bool leftAligned() const { return flags.find('-') != std::string::npos; }

  // The printf conversion text for a number, with the given length modifier
  // and conversion in place of the ones parsed.
  std::string printfSpec(const char* lengthModifier, char conv) const {
    // With flags "-", width 8 and precision 3, a call with "ll" and 'd' gives "%-8.3lld". The
    // modifier must match the type handed to snprintf, which is why the parsed one is not used.
    std::string conversion = "%" + flags;
    if (width >= 0) conversion += std::to_string(width);
    if (precision >= 0) conversion += "." + std::to_string(precision);
    return conversion + lengthModifier + conv;
  }
};

// Measures first, then prints into a string of exactly that size; the second call's terminator
// lands on the string's own. The conversion must fit Value, as snprintf cannot check it. An error
// gives an empty string, and so does a result of no characters, such as 0 printed with precision
// 0.
template <typename Value>
std::string printfNumber(const std::string& conversion, Value value) {
  const int needed = std::snprintf(nullptr, 0, conversion.c_str(), value);
  if (needed <= 0) return {};
  std::string out(static_cast<size_t>(needed), '\0');
  std::snprintf(out.data(), out.size() + 1, conversion.c_str(), value);
  return out;
}

// Copies each byte into one unit, which is right for ASCII only; it serves for printed numbers and
// length modifiers.
template <typename CharT>
std::basic_string<CharT> widenAscii(const std::string& text) {
  return std::basic_string<CharT>(text.begin(), text.end());
}

template <typename CharT>
std::basic_string<CharT> textOf(const FormatArg& arg);

template <>
std::string textOf<char>(const FormatArg& arg) {
  // Tested before the text is read, so a null pointer prints as "(null)", which precision and
  // width then treat like any other text.
  if (arg.isNull()) return "(null)";
  if (arg.kind() == FormatArg::Kind::Narrow) return std::string(arg.narrow());
  // Lenient, so that a bad argument cannot make formatting throw; text already of the output's
  // width is copied without any check.
  return utf16ToUtf8(arg.wide(), OnInvalid::Replace);
}

template <>
std::u16string textOf<char16_t>(const FormatArg& arg) {
  if (arg.isNull()) return u"(null)";
  if (arg.kind() == FormatArg::Kind::Wide) return std::u16string(arg.wide());
  return utf8ToUtf16(arg.narrow(), OnInvalid::Replace);
}

bool isInteger(const FormatArg& arg) {
  return arg.kind() == FormatArg::Kind::Signed || arg.kind() == FormatArg::Kind::Unsigned;
}
bool isText(const FormatArg& arg) {
  return arg.kind() == FormatArg::Kind::Narrow || arg.kind() == FormatArg::Kind::Wide;
}

// The argument's bits read as a signed or unsigned number of its own width,
// then narrowed by an hh or h modifier as printf narrows.
long long signedOf(const FormatArg& arg, const std::string& length) {
  // An unsigned argument is reinterpreted at its own width, so a 4-byte 0xFFFFFFFF printed with %d
  // gives -1 and not 4294967295.
  long long value = arg.signedValue();
  if (arg.kind() == FormatArg::Kind::Unsigned) {
    const unsigned long long bits = arg.unsignedValue();
    switch (arg.size()) {
      case 1: value = static_cast<int8_t>(bits); break;
      case 2: value = static_cast<int16_t>(bits); break;
      case 4: value = static_cast<int32_t>(bits); break;
      default: value = static_cast<long long>(bits); break;
    }
  }
  if (length == "hh") return static_cast<signed char>(value);
  if (length == "h") return static_cast<short>(value);
  return value;
}

// The counterpart of signedOf: a negative number is masked to its own width, so a 2-byte -1
// printed with %x gives ffff and not sixteen f's.
unsigned long long unsignedOf(const FormatArg& arg, const std::string& length) {
  unsigned long long value = arg.unsignedValue();
  if (arg.kind() == FormatArg::Kind::Signed) {
    value = static_cast<unsigned long long>(arg.signedValue());
    // An 8-byte value skips the mask: it needs none, and shifting by 64 bits would be undefined.
    if (arg.size() < sizeof(value)) value &= (1ULL << (8 * arg.size())) - 1;
  }
  if (length == "hh") return static_cast<unsigned char>(value);
  if (length == "h") return static_cast<unsigned short>(value);
  return value;
}

// Fills with spaces up to the width, on the right when left-aligned. A 0 flag has no effect here,
// and text already at or over the width is never cut.
template <typename CharT>
std::basic_string<CharT> padded(std::basic_string<CharT> text, const ConversionSpec& conversion) {
  if (conversion.width > 0 && text.size() < static_cast<size_t>(conversion.width)) {
    const size_t fill = static_cast<size_t>(conversion.width) - text.size();
    if (conversion.leftAligned()) {
      text.append(fill, CharT(' '));
    } else {
      text.insert(0, fill, CharT(' '));
    }
  }
  return text;
}

// Where a cut to at most `length` units ends without splitting a character:
// never between a surrogate pair or inside a UTF-8 sequence.
size_t wholeCharacterCut(const std::u16string& text, size_t length) {
  // Steps back one unit when the cut would fall between the halves of a pair, so the result may be
  // one unit shorter than asked.
  if (length > 0 && length < text.size() && isHighSurrogate(text[length - 1]) &&
      isLowSurrogate(text[length])) {
    --length;
  }
  return length;
}

size_t wholeCharacterCut(const std::string& text, size_t length) {
  auto isContinuation = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  // Walks back to the start of the sequence the cut falls in. Cutting the bytes C3 A9 at 1 finds a
  // continuation byte there and moves to 0, dropping the character whole.
  size_t cut = length;
  while (cut > 0 && cut < text.size() && isContinuation(cut) && length - cut < 3) --cut;
  // A sequence has at most three continuation bytes, so if three steps back still find one, the
  // text is not valid UTF-8 and the cut stays where it was asked for.
  return cut < text.size() && isContinuation(cut) ? length : cut;
}

// The cut comes before the padding, as in printf: "%5.2s" with "abc" gives three spaces and "ab".
template <typename CharT>
std::basic_string<CharT> formatText(const FormatArg& arg, const ConversionSpec& conversion) {
  std::basic_string<CharT> text = textOf<CharT>(arg);
  if (conversion.precision >= 0 && text.size() > static_cast<size_t>(conversion.precision)) {
    text.resize(wholeCharacterCut(text, static_cast<size_t>(conversion.precision)));
  }
  return padded(std::move(text), conversion);
}

// An argument printed by its own type, keeping flags, width and precision.
template <typename CharT>
std::basic_string<CharT> formatByOwnType(const FormatArg& arg, const ConversionSpec& conversion) {
  switch (arg.kind()) {
    case FormatArg::Kind::Signed:
      return widenAscii<CharT>(printfNumber(conversion.printfSpec("ll", 'd'), signedOf(arg, {})));
    case FormatArg::Kind::Unsigned:
      return widenAscii<CharT>(printfNumber(conversion.printfSpec("ll", 'u'), unsignedOf(arg, {})));
    case FormatArg::Kind::Floating:
      return widenAscii<CharT>(printfNumber(conversion.printfSpec("", 'g'), arg.floatingValue()));
    default:
      return formatText<CharT>(arg, conversion);
  }
}

// Prints the argument as the conversion asks when the kinds agree. On a mismatch the break leads
// to formatByOwnType, so "%d" given a text prints the text and "%5s" given 42 prints it
// right-aligned in five columns. No argument is ever read as a type it does not have.
template <typename CharT>
std::basic_string<CharT> formatOne(const FormatArg& arg, const ConversionSpec& conversion) {
  const char conv = conversion.conversion;
  switch (conv) {
    case 'd':
    case 'i':
      if (!isInteger(arg)) break;
      return widenAscii<CharT>(printfNumber(conversion.printfSpec("ll", 'd'), signedOf(arg, conversion.length)));
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      if (!isInteger(arg)) break;
      return widenAscii<CharT>(printfNumber(conversion.printfSpec("ll", conv), unsignedOf(arg, conversion.length)));
    case 'c':
      if (!isInteger(arg)) break;
      // The value is cut to one output unit, and a zero still yields a one-unit string. Precision
      // plays no part.
      return padded(std::basic_string<CharT>(1, static_cast<CharT>(unsignedOf(arg, {}))), conversion);
    case 's':
    case 'S':
      if (!isText(arg)) break;
      return formatText<CharT>(arg, conversion);
    default:  // e E f F g G a A
      if (arg.kind() != FormatArg::Kind::Floating) break;
      return widenAscii<CharT>(printfNumber(conversion.printfSpec("", conv), arg.floatingValue()));
  }
  return formatByOwnType<CharT>(arg, conversion);
}

// The conversion letters the parser accepts. The default branch of formatOne takes whatever it
// does not list as floating, so a letter added here needs its own case there unless it prints a
// floating value.
constexpr std::string_view kConversions = "diuoxXcsSeEfFgGaA";

// Widths and precisions are held to a sane field size.
constexpr long long kMaxCount = 1 << 20;

// A single-use parser: run() moves the output away and leaves the position at the end. The format
// is held as a view and must outlive the object, while the argument list is copied.
template <typename CharT>
class Formatter {
 public:
  Formatter(std::basic_string_view<CharT> format, std::initializer_list<FormatArg> args)
      : format_(format), args_(args.begin(), args.end()) {}

  std::basic_string<CharT> run() {
    while (pos_ < format_.size()) {
      const CharT c = format_[pos_];
      if (c != CharT('%')) {
        out_ += c;
        ++pos_;
      } else {
        conversionAt(pos_);
      }
    }
    return std::move(out_);
  }

 private:
  bool at(std::string_view set) const {
    // The range test must precede the cast to char: without it the unit U+0164 would be cut to
    // 0x64 and pass for a 'd'.
    return pos_ < format_.size() && format_[pos_] < 0x80 &&
           set.find(static_cast<char>(format_[pos_])) != std::string_view::npos;
  }
  bool atChar(char c) const { return pos_ < format_.size() && format_[pos_] == CharT(c); }

  // A number, or "*" taken from the next argument; count is left alone when
  // neither stands here. False when "*" finds no integer argument.
  bool readCount(int& count, bool& fromArgument) {
    fromArgument = atChar('*');
    if (fromArgument) {
      ++pos_;
      if (nextArg_ >= args_.size() || !isInteger(args_[nextArg_])) return false;
      // The lower bound also makes it possible to negate a negative width later without overflow.
      count = static_cast<int>(
          std::clamp<long long>(signedOf(args_[nextArg_++], {}), -kMaxCount, kMaxCount));
      return true;
    }
    if (!at("0123456789")) return true;
    long long value = 0;
    while (at("0123456789")) {
      // Capped after every digit, so a long run of digits is consumed in full and cannot overflow.
      value = std::min<long long>(value * 10 + (format_[pos_++] - CharT('0')), kMaxCount);
    }
    count = static_cast<int>(value);
    return true;
  }

  void readLength(std::string& length) {
    // Longer modifiers stand before their own prefixes, since the first match wins: with "h" ahead
    // of "hh", the second h would be taken for the conversion letter.
    static constexpr std::string_view kModifiers[] = {"hh", "h", "ll", "l", "L", "z", "j",
                                                      "t",  "I64", "I32", "I"};
    for (std::string_view modifier : kModifiers) {
      if (format_.substr(pos_, modifier.size()) == widenAscii<CharT>(std::string(modifier))) {
        length = modifier;
        pos_ += modifier.size();
        return;
      }
    }
  }

  // Parses in printf's order: flags, width, precision, length, letter. Once a step fails, ok stays
  // false and the later steps are skipped, so that the text can be copied as written.
  void conversionAt(size_t start) {
    pos_ = start + 1;
    if (atChar('%')) {
      out_ += CharT('%');
      ++pos_;
      return;
    }
    // Remembered because a "*" may use up arguments before the conversion turns out to be
    // unusable; they are then given back to the next one.
    const size_t argsBefore = nextArg_;
    ConversionSpec conversion;
    while (at("-+ #0")) conversion.flags += static_cast<char>(format_[pos_++]);
    bool fromArgument = false;
    bool ok = readCount(conversion.width, fromArgument);
    if (fromArgument && conversion.width < 0) {  // printf: a negative width aligns left
      conversion.flags += '-';
      conversion.width = -conversion.width;
    }
    if (ok && atChar('.')) {
      ++pos_;
      // A point with no digits after it means precision 0, as in printf.
      conversion.precision = 0;
      ok = readCount(conversion.precision, fromArgument);
      if (conversion.precision < 0) conversion.precision = -1;  // as if omitted
    }
    if (ok) readLength(conversion.length);
    if (ok && atChar('n')) {
      ++pos_;  // never writes through an argument
      return;
    }
    ok = ok && at(kConversions) && nextArg_ < args_.size();
    if (!ok) {
      // Unknown conversion or missing argument: the text stays as written.
      if (pos_ < format_.size() && !atChar('%')) ++pos_;
      // Covers everything from the percent sign to the current position: "50% off" without
      // arguments parses "% o", finds nothing to print and copies it unchanged. A following '%' is
      // left out of the copy, since it may start a conversion of its own.
      out_.append(format_.substr(start, pos_ - start));
      nextArg_ = argsBefore;
      return;
    }
    conversion.conversion = static_cast<char>(format_[pos_++]);
    out_ += formatOne<CharT>(args_[nextArg_++], conversion);
  }

  std::basic_string_view<CharT> format_;
  std::vector<FormatArg> args_;
  size_t pos_ = 0;
  size_t nextArg_ = 0;
  std::basic_string<CharT> out_;
};

// ---------------------------------------------------------------------------

template <typename String>
void replaceAllImpl(String& text, const String& pattern, const String& replacement) {
  // An empty pattern would match at every position and the loop would not end.
  if (pattern.empty()) return;
  // The search resumes behind the inserted text, so a replacement that contains the pattern is not
  // replaced again: "a" to "aa" doubles each letter once.
  for (size_t at = text.find(pattern); at != String::npos;
       at = text.find(pattern, at + replacement.size())) {
    text.replace(at, pattern.size(), replacement);
  }
}

// Strips the space character only; tabs and line breaks stay. A text of nothing but spaces becomes
// empty.
template <typename String>
String trimImpl(String text) {
  const size_t first = text.find_first_not_of(typename String::value_type(' '));
  if (first == String::npos) return {};
  const size_t last = text.find_last_not_of(typename String::value_type(' '));
  return text.substr(first, last - first + 1);
}

template <typename String>
String keepDigitsImpl(const String& text) {
  String digits;
  for (auto c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

// Lets the pointer overloads accept null, which they treat as an empty text.
template <typename CharT>
std::basic_string<CharT> fromArray(const CharT* text) {
  return text ? std::basic_string<CharT>(text) : std::basic_string<CharT>();
}

// Maps one unit to one unit by the C locale in force, so the text's length never changes. A result
// that does not fit one unit leaves the original as it was.
char16_t upperUnit(char16_t unit) {
  const wint_t upper = std::towupper(static_cast<wint_t>(unit));
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

// The piece of the given length at pos, or from pos to the end when length
// is npos; empty when pos lies beyond the text.
bool pieceAt(const std::u16string& text, size_t pos, size_t length, std::u16string& piece) {
  // The test on pos avoids the exception substr throws beyond the end. A piece shortened by the
  // end of the text still counts as found; only an empty one gives false.
  piece = pos <= text.size() ? text.substr(pos, length) : std::u16string();
  return !piece.empty();
}

bool pieceAfter(const std::u16string& text, char16_t mark, size_t offset, size_t length,
                std::u16string& piece) {
  const size_t at = text.find(mark);
  if (at == std::u16string::npos) {
    piece.clear();
    return false;
  }
  // Offset counts from the unit after the first mark: in "T101530" with mark T, offset 2 and
  // length 2 the piece is "15".
  return pieceAt(text, at + 1 + offset, length, piece);
}

}  // namespace

// ---------------------------------------------------------------------------
// Conversion

std::string wideToUtf8(const std::u16string& text) { return utf16ToUtf8(text, OnInvalid::Throw); }
std::string wideToUtf8(const char16_t* text) { return wideToUtf8(fromArray(text)); }
std::u16string utf8ToWide(const std::string& text) { return utf8ToUtf16(text, OnInvalid::Throw); }
std::u16string utf8ToWide(const char* text) { return utf8ToWide(fromArray(text)); }

// Keeps the low byte of each unit, so U+20AC becomes the byte AC. Nothing is validated and nothing
// throws.
std::string wideToNarrowLossy(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t unit : text) out += static_cast<char>(unit & 0xFF);
  return out;
}
std::string wideToNarrowLossy(const char16_t* text) { return wideToNarrowLossy(fromArray(text)); }

std::u16string narrowToWideLossy(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  // Bytes from 0x80 up are sign-extended: E9 becomes U+FFE9, not U+00E9. The low byte survives, so
  // wideToNarrowLossy restores the original bytes.
  for (char byte : text) out += static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(byte)));
  return out;
}
std::u16string narrowToWideLossy(const char* text) { return narrowToWideLossy(fromArray(text)); }

std::basic_ostream<char16_t>& streamUtf8AsWide(std::basic_ostream<char16_t>& out,
                                               const std::string& text) {
  // Converted before anything is written, so invalid UTF-8 throws and leaves the stream untouched.
  const std::u16string wide = utf8ToWide(text);
  // Unformatted: a char16_t stream has no ctype facet for padding.
  return out.write(wide.data(), static_cast<std::streamsize>(wide.size()));
}

std::ostream& streamWideAsUtf8(std::ostream& out, const std::u16string& text) {
  return out << wideToUtf8(text);
}

// ---------------------------------------------------------------------------
// Formatting

std::u16string formatStringWithArgs(std::u16string_view format,
                                    std::initializer_list<FormatArg> args) {
  return Formatter<char16_t>(format, args).run();
}

std::string formatStringWithArgs(std::string_view format, std::initializer_list<FormatArg> args) {
  return Formatter<char>(format, args).run();
}

// ---------------------------------------------------------------------------
// Case, replace, quote, trim, pad

std::u16string toUpperCase(std::u16string text) {
  for (char16_t& unit : text) unit = upperUnit(unit);
  return text;
}

// A test for equality, not an ordering: it gives 0 or 1 and never a negative number, so it cannot
// serve for sorting. Null and empty compare equal.
int compareNoCase(const char16_t* a, const char16_t* b) {
  const std::u16string left = fromArray(a), right = fromArray(b);
  if (left.size() != right.size()) return 1;
  for (size_t i = 0; i < left.size(); ++i) {
    if (upperUnit(left[i]) != upperUnit(right[i])) return 1;
  }
  return 0;
}

void replaceAllInPlace(std::u16string& text, const std::u16string& pattern,
                       const std::u16string& replacement) {
  replaceAllImpl(text, pattern, replacement);
}
void replaceAllInPlace(std::string& text, const std::string& pattern,
                       const std::string& replacement) {
  replaceAllImpl(text, pattern, replacement);
}
std::u16string replaceAll(std::u16string text, const std::u16string& pattern,
                          const std::u16string& replacement) {
  replaceAllImpl(text, pattern, replacement);
  return text;
}
std::string replaceAll(std::string text, const std::string& pattern,
                       const std::string& replacement) {
  replaceAllImpl(text, pattern, replacement);
  return text;
}

std::u16string escapeSingleQuotes(std::u16string text) {
  static const std::u16string kPlaceholder = u"\u00D6RGLL";
  // Every quote ends up doubled, so "it's" becomes "it''s".
  replaceAllInPlace(text, u"'", kPlaceholder);
  replaceAllInPlace(text, kPlaceholder, u"''");
  return text;
}

std::u16string trimSpaces(std::u16string text) { return trimImpl(std::move(text)); }
std::string trimSpaces(std::string text) { return trimImpl(std::move(text)); }

std::u16string truncateWithSuffix(const std::u16string& text, size_t maxLength,
                                  const std::u16string& suffix) {
  // The result never exceeds maxLength, suffix included: "abcdefgh" cut to 5 with "..." gives
  // "ab...". When the suffix alone fills the limit, only its beginning is returned.
  if (text.size() <= maxLength) return text;
  if (suffix.size() >= maxLength) return suffix.substr(0, maxLength);
  return text.substr(0, maxLength - suffix.size()) + suffix;
}

std::u16string padLeft(char16_t fill, int width, const std::u16string& text) {
  // The negative case must be ruled out before the cast, which would turn it into a huge size.
  // With fill '0' and width 5, "42" becomes "00042".
  if (width <= 0 || text.size() >= static_cast<size_t>(width)) return text;
  return std::u16string(static_cast<size_t>(width) - text.size(), fill) + text;
}

std::string padLeftBounded(char fill, int16_t width, const std::string& text) {
  // The limits are tested before anything else, so a text of 101 bytes gives "OVERFLOW" even where
  // no padding was asked for; 100 bytes and width 200 still pass.
  if (text.size() > 100 || width > 200) return "OVERFLOW";
  if (width <= 0 || text.size() >= static_cast<size_t>(width)) return text;
  return std::string(static_cast<size_t>(width) - text.size(), fill) + text;
}

// Only the ASCII digits 0 to 9 are kept, in their order: "+49 (0)30" becomes "49030".
std::u16string keepDigitsOnly(const std::u16string& text) { return keepDigitsImpl(text); }
std::string keepDigitsOnly(const std::string& text) { return keepDigitsImpl(text); }

// ---------------------------------------------------------------------------
// Time stamps

bool timestampYear(const std::u16string& text, std::u16string& piece) {
  // The readers below expect the layout YYYYMMDDThhmmss.fraction. Date parts are found by fixed
  // position, time parts relative to the first T, and the fraction after the first point. None of
  // them checks that the piece consists of digits.
  return pieceAt(text, 0, 4, piece);
}
bool timestampMonth(const std::u16string& text, std::u16string& piece) {
  return pieceAt(text, 4, 2, piece);
}
bool timestampDay(const std::u16string& text, std::u16string& piece) {
  return pieceAt(text, 6, 2, piece);
}
bool timestampHour(const std::u16string& text, std::u16string& piece) {
  return pieceAfter(text, u'T', 0, 2, piece);
}
bool timestampMinute(const std::u16string& text, std::u16string& piece) {
  return pieceAfter(text, u'T', 2, 2, piece);
}
bool timestampSecond(const std::u16string& text, std::u16string& piece) {
  return pieceAfter(text, u'T', 4, 2, piece);
}
bool timestampFraction(const std::u16string& text, std::u16string& piece) {
  // Takes the whole rest of the text, whatever its length.
  return pieceAfter(text, u'.', 0, std::u16string::npos, piece);
}

bool parseTimeCreated(const std::u16string& text, std::u16string& result, bool withFraction,
                      std::u16string& fraction) {
  static const std::u16string kKey = u"timeCreated=";
  const size_t at = text.find(kKey);
  // Without the key, result and fraction keep the caller's values; on every later return result
  // has been overwritten, even when that return is false.
  if (at == std::u16string::npos) return false;
  const std::u16string value = text.substr(at + kKey.size());

  std::u16string year, month, day, hour, minute, second, fractionPiece;
  bool complete = timestampYear(value, year);
  // The call stands before the && so that every part is read even after one was missing; in the
  // other order a failure would skip all later parts.
  complete = timestampMonth(value, month) && complete;
  complete = timestampDay(value, day) && complete;
  complete = timestampHour(value, hour) && complete;
  complete = timestampMinute(value, minute) && complete;
  complete = timestampSecond(value, second) && complete;
  const bool hasFraction = timestampFraction(value, fractionPiece);

  result = year + u"-" + month + u"-" + day + u"T" + hour + u":" + minute + u":" + second;
  if (withFraction) {
    // The point is added even when no fraction was found; the return value is then false.
    result += u"." + fractionPiece;
    return complete && hasFraction;
  }
  // A missing fraction leaves the caller's string as it was and does not make the call fail.
  if (hasFraction) fraction = fractionPiece;
  return complete;
}
