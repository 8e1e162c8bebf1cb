#include "common/trans/utf_converter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using unicode::UTFConverter;
using Bytes = std::vector<uint8_t>;

// The bytes of an encoder buffer as they lie in memory, its 0 unit included.
Bytes encodedBytes(const UTFConverter& converter, bool withMark, int mode) {
  const auto buffer = converter.toUTF16(withMark, mode);
  Bytes bytes(converter.getUTF16ByteLength(withMark) + 2);
  std::memcpy(bytes.data(), buffer.get(), bytes.size());
  return bytes;
}

UTFConverter fromBytes(const Bytes& bytes, int mode) {
  UTFConverter converter;
  converter.setUTF16Bytes(bytes.data(), bytes.size(), mode);
  return converter;
}

TEST(UtfConverter, SupplementaryCharacterInBothByteOrders) {
  const UTFConverter smiley(u"\U0001F600");
  ASSERT_EQ(smiley.codePoints(), U"\U0001F600");
  const Bytes little = {0x3D, 0xD8, 0x00, 0xDE, 0, 0};
  const Bytes big = {0xD8, 0x3D, 0xDE, 0x00, 0, 0};
  EXPECT_EQ(encodedBytes(smiley, false, unicode::kLittleEndian), little);
  EXPECT_EQ(encodedBytes(smiley, false, unicode::kHostOrder), little);
  EXPECT_EQ(encodedBytes(smiley, false, unicode::kBigEndian), big);
  EXPECT_EQ(smiley.getUTF16ByteLength(false), 4u);

  struct Case {
    const Bytes& bytes;
    int mode;
  };
  // 0 and every unknown mode mean big-endian.
  for (const Case& c : {Case{little, 3}, Case{little, 1}, Case{big, 2}, Case{big, 0}, Case{big, 7}}) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(fromBytes(c.bytes, c.mode).codePoints(), U"\U0001F600");
  }
}

TEST(UtfConverter, SurrogateRulesOfDecodingAndReencoding) {
  struct Case {
    std::u16string units;
    std::u32string codePoints;
    std::u16string reencoded;
  };
  const Case cases[] = {
      {{0xD800, 0x0041}, {0xD800, 0x41}, {0xFFFD, 0x41}},  // unpaired high kept, then replaced
      {{0xDC00}, {}, {}},                                   // lone low skipped
      {{0x0041, 0xD800}, {0x41}, u"A"},                     // high at the end dropped
      {{0x0041, 0xDC00, 0x0042}, {0x41, 0x42}, u"AB"},
      {u"a\u00e9\U0001F600", U"a\u00e9\U0001F600", u"a\u00e9\U0001F600"},
      {std::u16string(u"A\0B", 3), U"A", u"A"},  // everything from the NUL on is lost
      {u"", U"", u""},
  };
  for (const Case& c : cases) {
    const UTFConverter converter(c.units);
    EXPECT_EQ(converter.codePoints(), c.codePoints);
    EXPECT_EQ(converter.toWString(), c.reencoded);
    EXPECT_EQ(converter.getUTF16ByteLength(false), 2 * c.reencoded.size());
  }
}

TEST(UtfConverter, MarkOverridesModeAndIsWrittenOnRequest) {
  EXPECT_EQ(fromBytes({0xFF, 0xFE, 0x41, 0x00, 0, 0}, unicode::kBigEndian).codePoints(), U"A");
  EXPECT_EQ(fromBytes({0xFE, 0xFF, 0x00, 0x41, 0, 0}, unicode::kLittleEndian).codePoints(), U"A");

  const UTFConverter letter(u"A");
  EXPECT_EQ(encodedBytes(letter, true, unicode::kLittleEndian), (Bytes{0xFF, 0xFE, 0x41, 0, 0, 0}));
  EXPECT_EQ(encodedBytes(letter, true, 0), (Bytes{0xFE, 0xFF, 0, 0x41, 0, 0}));
  EXPECT_EQ(letter.getUTF16ByteLength(true), 4u);

  // A big-endian file name, as a file transfer carries it.
  const char16_t name[] = {0x6100, 0x2E00, 0x6300, 0};  // "a.c" read on a little-endian host
  UTFConverter converter(name, unicode::kBigEndian);
  EXPECT_EQ(converter.toWString(), u"a.c");
}

TEST(UtfConverter, EmptyAndNullGiveOnlyTheTerminator) {
  const UTFConverter empty(u"");
  EXPECT_EQ(encodedBytes(empty, false, unicode::kHostOrder), (Bytes{0, 0}));
  UTFConverter converter(u"x");
  converter.setUTF16(nullptr, unicode::kHostOrder);
  EXPECT_TRUE(converter.codePoints().empty());
  converter.setUTF16Bytes(nullptr, 8, unicode::kHostOrder);
  EXPECT_TRUE(converter.codePoints().empty());
}

TEST(UtfConverter, BoundedDecodingNeverReadsPastTheData) {
  // A wire field without terminator, followed by bytes that belong to the
  // next field.
  const Bytes field = {0x41, 0x00, 0x42, 0x00, 0x43, 0x00, 0x00, 0x00};
  UTFConverter converter;
  converter.setUTF16Bytes(field.data(), 4, unicode::kLittleEndian);
  EXPECT_EQ(converter.codePoints(), U"AB");
  converter.setUTF16Bytes(field.data(), 5, unicode::kLittleEndian);  // odd byte ignored
  EXPECT_EQ(converter.codePoints(), U"AB");
  converter.setUTF16Bytes(field.data() + 1, 4, unicode::kBigEndian);  // any alignment
  EXPECT_EQ(converter.codePoints(), U"BC");

  // A high surrogate at the end of the data is dropped like one before a 0.
  const Bytes pair = {0x3D, 0xD8, 0x00, 0xDE};
  converter.setUTF16Bytes(pair.data(), 2, unicode::kLittleEndian);
  EXPECT_TRUE(converter.codePoints().empty());

  const char16_t units[] = {u'x', u'y', u'z'};  // no terminator
  converter.setUTF16(units, 2, unicode::kHostOrder);
  EXPECT_EQ(converter.codePoints(), U"xy");
}

TEST(UtfConverter, CountCodePoints) {
  struct Case {
    std::u16string units;
    size_t count;
  };
  const Case cases[] = {
      {{0xFEFF, 0x41}, 1},          // the mark is not counted
      {{0xFFFE, 0x41}, 1},
      {{0xFEFF, 0xFEFF}, 1},        // only a leading one
      {{0xD83D, 0xDE00}, 1},
      {{0xDC00}, 0},
      {{0xD800, 0x41}, 2},
      {{0x41, 0xD800}, 1},
      {u"abc", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(UTFConverter::countCodePoints(c.units.c_str()), c.count);
  EXPECT_EQ(UTFConverter::countCodePoints(nullptr), 0u);
}

TEST(UtfConverter, ByteSwap16) {
  EXPECT_EQ(unicode::byteSwap16(0x12AB), 0xAB12);
  EXPECT_EQ(unicode::byteSwap16(0xFEFF), 0xFFFE);
}

}  // namespace
