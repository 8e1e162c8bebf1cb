/*
 * Checks the string helpers from the outside: literal input goes in and the exact result is
 * compared, for conversion between UTF-8 and UTF-16, printf-like formatting, text editing and time
 * stamps. The larger tests put their rows in a table and run them through one loop with EXPECT
 * macros, so a failing row does not hide the rows after it. The tests share no state and can run
 * in any order. Bytes and characters outside ASCII are written as escapes, which keeps the
 * expected values independent of the encoding of the source.
 */
#include "common/string_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>

namespace {

// ---------------------------------------------------------------------------
// Conversion

TEST(StringsUtf, RoundTripsEveryPlane) {
  // The four characters take 1, 2, 3 and 4 bytes in UTF-8, so every sequence length is covered in
  // both directions: 10 bytes against 5 UTF-16 units, the last character being two units.
  const std::u16string wide = u"a\u00e9\u20ac\U0001F600";
  const std::string utf8 = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
  EXPECT_EQ(wideToUtf8(wide), utf8);
  EXPECT_EQ(utf8ToWide(utf8), wide);
  // A 4-byte sequence is one surrogate pair.
  EXPECT_EQ(utf8ToWide("\xf0\x9f\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
}

// Decoding is strict: malformed input of each kind below must throw and is never replaced or
// skipped. Callers see one exception type with one fixed text, whatever the reason.
TEST(StringsUtf, InvalidUtf8ThrowsBadConversion) {
  const char* const cases[] = {
      "\x80",              // lone continuation byte
      "a\xe2\x82",         // sequence cut short
      "\xc0\xaf",          // overlong
      "\xe0\x80\xaf",      // overlong, three bytes
      "\xed\xa0\x80",      // a surrogate encoded in UTF-8
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xf5\x80\x80\x80",  // impossible lead byte
      "\xc3\x28",          // lead without its continuation
  };
  for (const char* text : cases) {
    // PrintToString shows bytes that are not printable as escapes, so the trace of a failing row
    // stays readable.
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    try {
      utf8ToWide(std::string(text));
      ADD_FAILURE() << "no exception";
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "bad conversion");
    }
  }
}

TEST(StringsUtf, UnpairedSurrogateThrowsBadConversion) {
  const std::u16string cases[] = {
      {u'a', 0xD800},        // high surrogate at the end
      {0xDC00, u'a'},        // low surrogate alone
      {0xD83D, u'A', 0xDE00},  // high surrogate before a plain unit
  };
  for (const std::u16string& text : cases) {
    try {
      wideToUtf8(text);
      ADD_FAILURE() << "no exception for unit " << std::hex << int(text[0]);
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "bad conversion");
    }
  }
}

TEST(StringsUtf, StringsKeepEmbeddedNulsArraysStopAtThem) {
  // The explicit length 3 is needed on both sides: a string built from the bare literal would end
  // at the NUL and the test would compare "a" with "a".
  EXPECT_EQ(wideToUtf8(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(utf8ToWide(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
  EXPECT_EQ(wideToUtf8(u"a\0b"), "a");
  EXPECT_EQ(utf8ToWide("a\0b"), u"a");
  // The casts give the null a character type, which selects the pointer form. A null pointer
  // converts to empty text.
  EXPECT_EQ(wideToUtf8(static_cast<const char16_t*>(nullptr)), "");
  EXPECT_EQ(utf8ToWide(static_cast<const char*>(nullptr)), u"");
}

TEST(StringsUtf, LossyConversionsKeepLowByteAndSignExtend) {
  // Each unit is cut to its low byte: 0x0141 becomes 0x41, which is 'A', and 0x00E9 becomes 0xE9.
  EXPECT_EQ(wideToNarrowLossy(u"A\u0141\u00e9"), "A\x41\xe9");
  // The way back extends the sign, so 0xE9 becomes 0xFFE9 and not 0x00E9. Only bytes up to 0x7F
  // keep their value.
  EXPECT_EQ(narrowToWideLossy("A\xe9"), (std::u16string{u'A', 0xFFE9}));
  EXPECT_EQ(narrowToWideLossy("\x7f\x80"), (std::u16string{0x7F, 0xFF80}));
  // Sign extension touches the high byte only, so cutting it off again restores the input: 0x80 to
  // 0xFF80 to 0x80.
  const std::string bytes = "x\x80\xff";
  EXPECT_EQ(wideToNarrowLossy(narrowToWideLossy(bytes.c_str())), bytes);
}

TEST(StringsUtf, StreamsWriteConvertedText) {
  std::ostringstream narrow;
  // The helper returns the stream it wrote to, which is what lets the "!" be chained.
  streamWideAsUtf8(narrow, u"\u00e9") << "!";
  EXPECT_EQ(narrow.str(), "\xc3\xa9!");

  std::basic_ostringstream<char16_t> wide;
  streamUtf8AsWide(wide, "\xc3\xa9");
  EXPECT_EQ(wide.str(), u"\u00e9");
  // Bad UTF-8 throws here as it does in utf8ToWide, while formatString puts U+FFFD in its place.
  EXPECT_THROW(streamUtf8AsWide(wide, "\xff"), std::range_error);
}

// ---------------------------------------------------------------------------
// Formatting

TEST(StringsFormatString, NarrowConversions) {
  // Above the largest signed 32-bit value, so signed and unsigned conversions must differ: %d
  // shows 4000000000 - 4294967296 = -294967296.
  const uint32_t bigUnsigned = 4000000000u;
  // Long enough to show that the result is not limited by a small fixed buffer: all 5001
  // characters must come back.
  const std::string longText(5000, 'x');
  struct Case {
    std::string expected, actual;
  };
  // Length modifiers cut the value before it is printed: %hd of 70000 gives 70000 - 65536 = 4464,
  // and %hhu of 300 gives 300 - 256 = 44. Precision counts bytes in the narrow form: %.2s of "a"
  // plus a two-byte character has room for only half of the second one, so just "a" remains. %n
  // writes nothing into the text.
  const Case cases[] = {
      {"open, error code: 5: Access is denied.\n",
       formatString("%s, error code: %d: %s\n", "open", 5, std::string("Access is denied."))},
      {"(2024-01-05)(09.07.03)", formatString("(%d-%.2d-%.2d)(%.2d.%.2d.%.2d)", 2024, 1, 5, 9, 7, 3)},
      {"(Error code: 11007)", formatString("(Error code: 11%03d)", 7)},
      {"#0a0bff", formatString("#%.2x%.2x%.2x", 10, 11, 255)},
      {"7 4000000000 ee6b2800 EE6B2800",
       formatString("%lu %u %x %X", uint32_t{7}, bigUnsigned, bigUnsigned, bigUnsigned)},
      {"4294967295 -294967296", formatString("%u %d", -1, bigUnsigned)},
      {"4464 44", formatString("%hd %hhu", 70000, 300)},
      {"-9223372036854775807 18446744073709551615",
       formatString("%I64d %llu", INT64_MIN + 1, UINT64_MAX)},
      {"[   ab|ab   |ab|  42|42  |+42|0042]",
       formatString("[%5s|%-5s|%.2s|%*d|%-*d|%+d|%04d]", "ab", "ab", "abc", 4, 42, 4, 42, 42, 42)},
      {"2.50 1e+06 A 100%", formatString("%.2f %g %c 100%%", 2.5, 1e6, 'A')},
      // A precision never splits a character.
      {"a|\xc3\xa9|", formatString("%.2s|%.3s|%.3s", "a\xc3\xa9", "\xc3\xa9", u"\U0001F600")},
      {"caf\xc3\xa9 (null)", formatString("%s %s", u"caf\u00e9", static_cast<const char*>(nullptr))},
      // Conversions without an argument, and unknown ones, stay as written;
      // an argument that does not fit is printed by its own type.
      {"1 %d %p", formatString("%d %d %p", 1)},
      {"word 12", formatString("%d %s", "word", 12)},
      {"ab", formatString("a%nb", 1)},
      {longText + "!", formatString("%s!", longText)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(StringsFormatString, WideConversions) {
  const std::u16string domain = u"CORP";
  // Whole string objects can be passed where printf would demand a pointer.
  EXPECT_EQ(formatString(u"%s\\%s", domain, u"j\u00f6rg"), u"CORP\\j\u00f6rg");
  // The argument's own type decides how text is read, so %s, %S, %hs and %ls all accept either
  // form. Narrow arguments are decoded as UTF-8.
  EXPECT_EQ(formatString(u"%s %S %hs %ls", "caf\xc3\xa9", "a", "b", u"c"), u"caf\u00e9 a b c");
  // Width counts UTF-16 units in the wide form: the character beyond the first plane is two units,
  // so %5s adds three blanks.
  EXPECT_EQ(formatString(u"(%d-%.2d)%u|%5s|%c", 2024, 3, 7u, u"\U0001F600", u'\u00e9'),
            u"(2024-03)7|   \U0001F600|\u00e9");
  // Invalid text from the other form becomes U+FFFD; formatting never throws.
  EXPECT_EQ(formatString(u"<%s>", "\xff"), u"<\ufffd>");
  EXPECT_EQ(formatString("<%s>", std::u16string(1, char16_t(0xD800))), "<\xef\xbf\xbd>");
  // A lone percent sign at the end is no conversion and stays as written.
  EXPECT_EQ(formatString(u"no arguments %"), u"no arguments %");
  // Precision 1 would cut the surrogate pair in half, so nothing is printed. Precision 2 takes the
  // whole pair.
  EXPECT_EQ(formatString(u"[%.1s|%.2s]", u"\U0001F600", u"\U0001F600"), u"[|\U0001F600]");
}

// ---------------------------------------------------------------------------
// Case, replace, quote, trim, pad

TEST(StringsCase, UpperCaseAndCompareNoCase) {
  EXPECT_EQ(toUpperCase(u"abc-{d9}"), u"ABC-{D9}");
  struct Case {
    const char16_t *a, *b;
    int expected;
  };
  // The result tells equal (0) from different (1) and gives no order: "abc" against the longer
  // "abcd" is 1, just as "abc" against "abd" is. Do not sort by it. A null pointer compares like
  // empty text.
  const Case cases[] = {
      {u"abc", u"ABC", 0}, {u"abc", u"abcd", 1}, {u"", u"", 0},
      {u"abc", u"abd", 1}, {nullptr, u"", 0},    {u"a", nullptr, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(compareNoCase(c.a, c.b), c.expected);
}

TEST(StringsReplace, SearchesOnBehindEachReplacement) {
  struct Case {
    std::u16string text, pattern, replacement, expected;
  };
  // In the second row "ab" is found at index 1 of "aab" and becomes "b", which leaves "ab".
  // Starting again from the front would match once more and end with "b". An empty pattern matches
  // nothing and leaves the text alone.
  const Case cases[] = {
      {u"a.b.c", u".", u"::", u"a::b::c"},
      // The inserted text is not searched again...
      {u"aab", u"ab", u"b", u"ab"},
      // ...so a replacement holding the pattern ends (it would grow forever).
      {u"Job %PRINTJOB% done", u"%PRINTJOB%", u"[%PRINTJOB%]", u"Job [%PRINTJOB%] done"},
      {u"abc", u"", u"x", u"abc"},
      {u"abc", u"abc", u"", u""},
      {u"", u"a", u"b", u""},
  };
  for (const Case& c : cases) {
    std::u16string inPlace = c.text;
    replaceAllInPlace(inPlace, c.pattern, c.replacement);
    EXPECT_EQ(inPlace, c.expected);
    EXPECT_EQ(replaceAll(c.text, c.pattern, c.replacement), c.expected);
    // The same rows run through the narrow overload, so both character types must follow the same
    // rules.
    const std::string narrow = wideToUtf8(c.text);
    EXPECT_EQ(replaceAll(narrow, wideToUtf8(c.pattern), wideToUtf8(c.replacement)),
              wideToUtf8(c.expected));
  }
}

TEST(StringsQuote, EscapeSingleQuotesDoublesApostrophes) {
  EXPECT_EQ(escapeSingleQuotes(u"it's"), u"it''s");
  EXPECT_EQ(escapeSingleQuotes(u"plain"), u"plain");
  // Existing pairs are not recognised as already escaped, so escape a text once only: a second
  // pass would turn two apostrophes into four.
  EXPECT_EQ(escapeSingleQuotes(u"''"), u"''''");
  EXPECT_EQ(escapeSingleQuotes(u"a\u00d6RGLLb"), u"a''b");
}

TEST(StringsTrim, RemovesBlanksOnly) {
  EXPECT_EQ(trimSpaces(u"  a b  "), u"a b");
  // A tab is not trimmed and also shields the blanks behind it: the blank before the last tab
  // stays.
  EXPECT_EQ(trimSpaces(u"\ta \t"), u"\ta \t");
  EXPECT_EQ(trimSpaces(u"   "), u"");
  EXPECT_EQ(trimSpaces(std::string("  x ")), "x");
}

TEST(StringsTruncate, CutsAndAppendsSuffix) {
  // The limit includes the suffix: 8 - 3 leaves five characters of the text. Text of exactly 8
  // characters is not cut.
  EXPECT_EQ(truncateWithSuffix(u"0123456789", 8, u"..."), u"01234...");
  EXPECT_EQ(truncateWithSuffix(u"01234567", 8, u"..."), u"01234567");
  // When the limit is shorter than the suffix, the suffix itself is cut, so the result never
  // exceeds the limit here.
  EXPECT_EQ(truncateWithSuffix(u"0123456789", 2, u"..."), u"..");
}

TEST(StringsPad, PadLeftAndBounded) {
  EXPECT_EQ(padLeft(u'0', 5, u"42"), u"00042");
  EXPECT_EQ(padLeft(u' ', 2, u"long"), u"long");
  // A negative width means no padding. Read as an unsigned number it would ask for a huge string.
  EXPECT_EQ(padLeft(u' ', -4, u"x"), u"x");

  const std::string text100(100, 'a');
  struct Case {
    int16_t width;
    std::string text, expected;
  };
  // Both limits are inclusive: width 200 pads "42" with 198 zeros and 201 is refused, a text of
  // 100 characters passes and 101 is refused even for width 5. Refusal is the text "OVERFLOW", not
  // an exception, so callers have to compare for it.
  const Case cases[] = {
      {5, "42", "00042"},
      {2, "long", "long"},
      {-3, "42", "42"},
      {0, "42", "42"},
      {199, "42", std::string(197, '0') + "42"},
      {200, "42", std::string(198, '0') + "42"},
      {201, "42", "OVERFLOW"},
      {100, text100, text100},
      {5, text100 + "a", "OVERFLOW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(padLeftBounded('0', c.width, c.text), c.expected);
  }
}

TEST(StringsDigits, KeepDigitsOnly) {
  // U+0663 is a digit in Unicode but not one of 0 to 9, so it is dropped.
  EXPECT_EQ(keepDigitsOnly(u"a1-2 3\u0663x9"), u"1239");
  EXPECT_EQ(keepDigitsOnly(std::string("tel: +49 (0)")), "490");
}

// ---------------------------------------------------------------------------
// Time stamps

TEST(StringsTimestamp, PiecesOfAFullStamp) {
  // The pieces sit at fixed places: year at 0, month at 4, day at 6, 'T' at 8, hour at 9, minute
  // at 11, second at 13, the dot at 15 and the fraction from 16.
  const std::u16string stamp = u"20240131T235958.123";
  std::u16string piece;
  using Getter = bool (*)(const std::u16string&, std::u16string&);
  const std::pair<Getter, std::u16string> cases[] = {
      {timestampYear, u"2024"},  {timestampMonth, u"01"},  {timestampDay, u"31"},
      {timestampHour, u"23"},    {timestampMinute, u"59"}, {timestampSecond, u"58"},
      {timestampFraction, u"123"},
  };
  for (const auto& [getter, expected] : cases) {
    // The one output string is reused for all getters, so each must replace its content and not
    // append to it.
    EXPECT_TRUE(getter(stamp, piece));
    EXPECT_EQ(piece, expected);
  }
}

TEST(StringsTimestamp, MissingPiecesAreFalseNeverAnError) {
  std::u16string piece = u"old";
  // A piece cut short still counts as present: "20" is accepted as a year. Only an empty piece
  // gives false.
  EXPECT_TRUE(timestampYear(u"20", piece));
  EXPECT_EQ(piece, u"20");
  EXPECT_FALSE(timestampMonth(u"2024", piece));
  // On false the output is emptied, so the "20" of the call before does not linger.
  EXPECT_EQ(piece, u"");
  EXPECT_FALSE(timestampDay(u"20", piece));
  EXPECT_FALSE(timestampHour(u"20240131", piece));
  EXPECT_FALSE(timestampSecond(u"20240131T2359", piece));
  EXPECT_FALSE(timestampFraction(u"20240131T235958", piece));
  EXPECT_FALSE(timestampFraction(u"20240131T235958.", piece));
}

TEST(StringsTimestamp, ParseTimeCreated) {
  struct Case {
    std::u16string text;
    bool withFraction;
    bool expected;
    std::u16string result, fraction;
  };
  // With withFraction the fraction is appended to the result and the last argument stays
  // untouched. Without it, the fraction goes to that argument if the text has one. A wanted but
  // missing fraction gives false and leaves the bare dot at the end of the result.
  const Case cases[] = {
      {u"job=7 timeCreated=20240131T235958.123", false, true, u"2024-01-31T23:59:58", u"123"},
      {u"job=7 timeCreated=20240131T235958.123", true, true, u"2024-01-31T23:59:58.123", u"-"},
      {u"timeCreated=20240131T235958", false, true, u"2024-01-31T23:59:58", u"-"},
      {u"timeCreated=20240131T235958", true, false, u"2024-01-31T23:59:58.", u"-"},
      // Assembled even when a piece is missing.
      {u"timeCreated=20240131", false, false, u"2024-01-31T::", u"-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wideToUtf8(c.text) + (c.withFraction ? " with fraction" : ""));
    // The "-" is a marker: finding it afterwards proves that the call did not write to the
    // fraction.
    std::u16string result, fraction = u"-";
    EXPECT_EQ(parseTimeCreated(c.text, result, c.withFraction, fraction), c.expected);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(fraction, c.fraction);
  }

  // Without the "timeCreated=" key neither output is written, unlike a stamp with missing pieces,
  // which is still assembled.
  std::u16string result = u"r", fraction = u"f";
  EXPECT_FALSE(parseTimeCreated(u"created=20240131T235958", result, false, fraction));
  EXPECT_EQ(result, u"r");
  EXPECT_EQ(fraction, u"f");
}

}  // namespace
