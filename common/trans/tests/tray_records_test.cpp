// Server texts: how their arguments are read off the wire and how the
// client words them.
#include <gtest/gtest.h>

#include <boost/format.hpp>
#include <cstring>

#include "common/trans/tray_records.h"
#include "test_server/tray_side.h"

namespace {

using peer::Fields;
using trans::ServerText;

// Takes the fields through their encoded form, so the readers under test work on a parsed message
// as they would after a receive.
trans::CTransMessage messageOf(const Fields& fields) {
  const peer::Bytes wire = peer::encodeMessage(fields.message());
  trans::CTransMessage message;
  message.parse(wire.data(), wire.size());
  return message;
}

// Stands in for the client's text table with a single known code; any other code throws, which
// lets a test see that the lookup was made.
std::u16string codeText(int32_t code) {
  if (code == 69) return u"Your print job %1% was successfully printed on %2%.";
  throw std::out_of_range("unknown code");
}

std::u16string format(const ServerText& text) { return trans::formatServerText(text, codeText); }

TEST(ServerTexts, ArgumentsOfEveryTagReadAndFormat) {
  Fields f;
  peer::appendServerText(f, -2, u"%1%|%2%|%3%|%4%|%5%|%6%|%7%", 7);
  // Each argument is a 16-bit tag followed by its value: 0 wide text, 1 UTF-8 text, 2 signed
  // 16-bit, 3 float, 5 unsigned 32-bit. Thus 65535 under tag 2 reads as -1, and 32768 as -32768.
  f.u16(0).wstr(u"wide").u16(1).str("n\xc3\xa4rrow").u16(2).u16(65535).u16(3);
  const float pi = 3.14159265f;
  uint32_t bits = 0;
  std::memcpy(&bits, &pi, 4);
  f.u32(bits).u16(5).u32(0xFFFFFFFF);
  f.u16(4);  // a tag of a later server: no value bytes
  f.u16(2).u16(32768);
  f.u8(0xEE);  // what follows the text
  auto message = messageOf(f);
  const ServerText text = trans::readServerText(message);
  // Reading the marker here proves that the text consumed exactly its own bytes, the unknown tag
  // included; that argument is formatted as "-".
  EXPECT_EQ(message.readByte(), 0xEE);
  EXPECT_EQ(format(text), u"wide|n\u00e4rrow|-1|3.14159|4294967295|-|-32768");
}

// A text with its arguments, added one by one.
template <typename... Arguments>
ServerText serverText(int32_t code, std::u16string literal, Arguments... arguments) {
  ServerText text;
  text.code = code;
  text.literal = std::move(literal);
  (text.arguments.push_back(trans::ServerTextArgument(std::move(arguments))), ...);
  return text;
}

TEST(ServerTexts, TemplatesComeFromTheCodeOrTheLiteral) {
  EXPECT_EQ(format(serverText(69, u"", std::string("report.pdf"), std::u16string(u"Floor 2"))),
            u"Your print job report.pdf was successfully printed on Floor 2.");

  EXPECT_EQ(format(serverText(-2, u"Hello %1%", std::u16string(u"anna"))), u"Hello anna");
  // Surplus arguments are ignored; too few are the formatter's error.
  EXPECT_EQ(format(serverText(-2, u"Hello %1%", std::u16string(u"anna"), uint32_t{5})), u"Hello anna");
  EXPECT_THROW(format(serverText(-2, u"Hello %1%")), boost::io::too_few_args);

  // An argument can itself be a server text, which is formatted first and then inserted: "[%1%]"
  // with 7 becomes "[7]".
  auto nested = std::make_shared<const ServerText>(serverText(-2, u"[%1%]", int16_t{7}));
  EXPECT_EQ(format(serverText(-2, u"%1% %2%", nested, std::u16string(u"\U0001F600"))), u"[7] \U0001F600");

  // With code 1 the template comes from the lookup, whose exception reaches the caller unchanged.
  EXPECT_THROW(format(serverText(1, u"")), std::out_of_range);
}

TEST(ServerTexts, ACountBeyondTheMessageIsRefusedBeforeReading) {
  Fields f;
  // Every argument needs at least its two tag bytes, and none follow here, so the announced count
  // cannot be true.
  peer::appendServerText(f, -2, u"x", 0x7FFFFFFF);
  auto message = messageOf(f);
  EXPECT_THROW(trans::readServerText(message), trans::ProtocolError);
}

TEST(ServerTexts, AVersionOneMessageHasNoTexts) {
  Fields f;
  // This is the record up to its last version 1 field. The reader is told the version by its
  // caller and must stop here, leaving the texts absent and the error code 0.
  f.u16(1).u32(0x40).wstr(u"c").wstr(u"t").str("r").str("p").u8(0).u8(0);
  auto message = messageOf(f);
  const trans::ClientMessage read = trans::readClientMessage(message, 1);
  EXPECT_EQ(read.text, u"t");
  EXPECT_FALSE(read.captionText.present());
  EXPECT_FALSE(read.bodyText.present());
  EXPECT_EQ(read.errorCode, 0u);
  EXPECT_EQ(message.remaining(), 0u);
}

}  // namespace
