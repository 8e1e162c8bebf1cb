/*
 * Pins down the byte layout of a single message and the limits its readers and writers keep. A
 * message is one type byte, a little-endian 32-bit length that includes these five header bytes,
 * and the payload. The helpers build messages from both directions: dataMessage writes fields and
 * rewinds, parsed starts from raw payload bytes. Written bytes are compared with literal examples,
 * while damaged or overlong input must end in a ProtocolError or in a counted cut.
 */
#include "common/trans/trans_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trans::CTransMessage;
using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const CTransMessage& m) { return Bytes(m.data(), m.data() + m.size()); }

// Runs the life cycle in its required order: init, type, fields, rewind. After rewind the message
// is readable and takes no more writes. The 8 passed to init is no upper limit, since some callers
// write more than 65000 bytes.
CTransMessage dataMessage(const std::function<void(CTransMessage&)>& fill) {
  CTransMessage m;
  m.init(8);
  m.setType(trans::kDataMessage);
  fill(m);
  m.rewind();
  return m;
}

// A message parsed from raw bytes: type, u32 length, payload.
CTransMessage parsed(Bytes payload, uint8_t type = 1) {
  Bytes raw{type, 0, 0, 0, 0};
  // The stated length counts the header too: a payload of 6 bytes gives 11, stored low byte first.
  const uint32_t total = static_cast<uint32_t>(payload.size() + 5);
  for (int i = 0; i < 4; ++i) raw[1 + i] = static_cast<uint8_t>(total >> (8 * i));
  raw.insert(raw.end(), payload.begin(), payload.end());
  CTransMessage m;
  m.parse(raw.data(), raw.size());
  return m;
}

// Returns a marker text when nothing is thrown, so a comparison with the expected error text fails
// visibly instead of passing.
template <typename F>
std::string thrownText(F&& f) {
  try {
    f();
  } catch (const trans::ProtocolError& e) {
    return e.what();
  }
  return "nothing thrown";
}

// Text fields start with a 16-bit count of bytes, not characters: two wide characters have the
// count 4, and the message length is 5 + 2 + 4 = 11 = 0x0B. Numbers are packed without padding, so
// a bool, a short and an int add 7 bytes.
TEST(TransMessage, EncodesTheWireExamplesByteForByte) {
  struct Case {
    const char* name;
    Bytes wire;
    Bytes expected;
  } cases[] = {
      {"header of command 59 version 1", bytesOf(*trans::createCommandHeader(59, 1)),
       {0x00, 0x09, 0x00, 0x00, 0x00, 0x01, 0x00, 0x3B, 0x00}},
      {"header of command 14 version 3", bytesOf(*trans::createCommandHeader(14, 3)),
       {0x00, 0x09, 0x00, 0x00, 0x00, 0x03, 0x00, 0x0E, 0x00}},
      {"narrow AB", bytesOf(*trans::makeStringReply("AB")), {0x01, 0x09, 0x00, 0x00, 0x00, 0x02, 0x00, 0x41, 0x42}},
      {"wide A e-acute", bytesOf(dataMessage([](CTransMessage& m) { m.writeWString(u"A\u00E9"); })),
       {0x01, 0x0B, 0x00, 0x00, 0x00, 0x04, 0x00, 0x41, 0x00, 0xE9, 0x00}},
      {"no payload", bytesOf(dataMessage([](CTransMessage&) {})), {0x01, 0x05, 0x00, 0x00, 0x00}},
      {"empty texts", bytesOf(dataMessage([](CTransMessage& m) {
         m.writeString("");
         m.writeWString(u"");
       })),
       {0x01, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"wide text ends at a NUL", bytesOf(dataMessage([](CTransMessage& m) { m.writeWString(std::u16string(u"AB\0C", 4)); })),
       {0x01, 0x0B, 0x00, 0x00, 0x00, 0x04, 0x00, 0x41, 0x00, 0x42, 0x00}},
      {"result reply", bytesOf(*trans::makeResultReply(7, "x")),
       {0x01, 0x0A, 0x00, 0x00, 0x00, 0x07, 0x00, 0x01, 0x00, 0x78}},
      {"byte reply", bytesOf(*trans::makeByteReply(0x45)), {0x01, 0x06, 0x00, 0x00, 0x00, 0x45}},
      {"numbers little-endian", bytesOf(dataMessage([](CTransMessage& m) {
         m.writeBool(true);
         m.writeShort(0x1234);
         m.writeInt(0xA1B2C3D4);
       })),
       {0x01, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.wire, c.expected) << c.name;
}

TEST(TransMessage, WritesAfterRewindAreIgnored) {
  CTransMessage m = dataMessage([](CTransMessage& w) { w.writeShort(1); });
  m.writeInt(5);
  m.writeString("more");
  // Five header bytes and the one short make 7; the stated length in byte 1 must agree with it.
  EXPECT_EQ(m.size(), 7u);
  EXPECT_EQ(m.data()[1], 7);
}

TEST(TransMessage, ReadsFieldsBackAndRefusesToReadPastTheEnd) {
  CTransMessage m = parsed({0x02, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 'h', 'i', 0x00, 0x00, 0x80, 0x3F});
  EXPECT_EQ(m.type(), 1);
  EXPECT_TRUE(m.readBool());  // any non-zero byte
  EXPECT_EQ(m.readShort(), 0x1234);
  EXPECT_EQ(static_cast<int32_t>(m.readInt()), -1);
  EXPECT_EQ(m.readString(), "hi");
  EXPECT_EQ(m.readFloat(), 1.0f);
  // The fields above use up all 15 payload bytes, so a single further byte is already too much.
  EXPECT_EQ(thrownText([&] { m.readByte(); }), trans::kReadingOutsideScope);
}

TEST(TransMessage, StringFieldsAreReadWithinTheirByteCounts) {
  // An odd count of 3 gives one character and consumes all three bytes.
  CTransMessage odd = parsed({0x03, 0x00, 'A', 0x00, 'Z', 0x07});
  EXPECT_EQ(odd.readWString(), u"A");
  EXPECT_EQ(odd.readByte(), 7);

  // A wide field without a NUL ends at its count, not in the next field.
  CTransMessage unterminated = parsed({0x02, 0x00, 'A', 0x00, 'B', 0x00, 0x00, 0x00});
  EXPECT_EQ(unterminated.readWString(), u"A");
  EXPECT_EQ(unterminated.readShort(), 'B');

  // A leading byte-order mark FE FF switches the field to big-endian.
  CTransMessage marked = parsed({0x04, 0x00, 0xFE, 0xFF, 0x00, 'A'});
  EXPECT_EQ(marked.readWString(), u"A");

  // The first payload announces 5 bytes and holds 2; the second is too short even for the count.
  // Each reader gets a fresh message, so a failed read cannot influence the next check.
  for (Bytes payload : {Bytes{0x05, 0x00, 'a', 'b'}, Bytes{0x01}}) {
    CTransMessage narrow = parsed(payload);
    EXPECT_EQ(thrownText([&] { narrow.readString(); }), trans::kReadingOutsideScope);
    CTransMessage wide = parsed(payload);
    EXPECT_EQ(thrownText([&] { wide.readWString(); }), trans::kReadingOutsideScope);
  }
}

TEST(TransMessage, ParseRefusesAMessageThatDoesNotFit) {
  const Bytes ok{0x02, 0x06, 0x00, 0x00, 0x00, 0x2A, 0xEE};
  CTransMessage m;
  m.parse(ok.data(), ok.size());
  EXPECT_EQ(m.type(), 2);
  EXPECT_EQ(m.size(), 6u);  // the bytes after the stated length are not taken
  EXPECT_EQ(m.readByte(), 0x2A);

  // Three ways not to fit: 4 bytes cannot hold the header, a stated length of 4 is less than the
  // header itself, and a stated 9 exceeds the 6 bytes given.
  const Bytes tooShort{0x01, 0x05, 0x00, 0x00};
  const Bytes lengthBelowHeader{0x01, 0x04, 0x00, 0x00, 0x00};
  const Bytes lengthPastBuffer{0x01, 0x09, 0x00, 0x00, 0x00, 0x01};
  for (const Bytes* raw : {&tooShort, &lengthBelowHeader, &lengthPastBuffer}) {
    CTransMessage bad;
    EXPECT_EQ(thrownText([&] { bad.parse(raw->data(), raw->size()); }), trans::kReadingOutOfScope);
  }
}

TEST(TransMessage, OverlongTextsAreCutAtACharacterBoundaryNotWrapped) {
  // 65534 ASCII bytes and a two-byte character: the character does not fit.
  std::string narrow(65534, 'a');
  // The whole text has 65540 bytes. Stored in 16 bits, that count would wrap to 4, and a reader
  // would take the rest of the text for further fields.
  narrow += "\xC3\xA9tail";
  CTransMessage n = dataMessage([&](CTransMessage& m) { m.writeString(narrow); });
  EXPECT_EQ(n.cutFields(), 1u);
  EXPECT_EQ(n.size(), 5u + 2u + 65534u);
  EXPECT_EQ(n.readString(), std::string(65534, 'a'));

  // 32766 units and a surrogate pair: the pair is not split.
  std::u16string wide(32766, u'w');
  // 32766 units take 65532 bytes and the pair 4 more, giving 65536, one above the limit. Half the
  // pair would fit, but it would leave a lone surrogate.
  wide += u"\U0001F600";
  CTransMessage w = dataMessage([&](CTransMessage& m) { m.writeWString(wide); });
  EXPECT_EQ(w.cutFields(), 1u);
  EXPECT_EQ(w.readWString(), std::u16string(32766, u'w'));

  // 65535 bytes is the largest count the field can state, so nothing is cut here.
  CTransMessage fits = dataMessage([&](CTransMessage& m) { m.writeString(std::string(65535, 'b')); });
  EXPECT_EQ(fits.cutFields(), 0u);
  EXPECT_EQ(fits.readString().size(), 65535u);
}

}  // namespace
