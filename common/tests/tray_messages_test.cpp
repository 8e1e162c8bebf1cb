/*
 * Checks the byte form of the messages exchanged with the tray client, and the name of the pipe
 * that carries them. Messages are encoded and then measured, compared byte by byte, or decoded
 * again and compared with what went in. Damaged messages are fed to the same decoders, which must
 * refuse them. No pipe is opened, so the tests need neither a session nor a second process.
 */
#include <gtest/gtest.h>

#include "common/tray_messages.h"

namespace {

TEST(TrayMessages, PipeNameEndsWithTheSessionInDecimal) {
  // The session number follows the fixed name directly, without separator or padding: "...64FF"
  // and 12 give "...64FF12".
  EXPECT_EQ(trayPipeName(12), u"\\\\.\\pipe\\VelmoraClient261D4222-F4E9-11DC-9693-001A928B64FF12");
  EXPECT_EQ(trayPipeName(0).back(), u'0');
}

TEST(TrayMessages, MessagesAreExactlyTheirFields) {
  struct Case {
    TrayMessage message;
    size_t size;
  };
  // One type byte comes first. Each wide text then takes 4 bytes of length and 2 bytes per unit,
  // terminator included: "main" is (4 + 1) * 2 = 10 bytes.
  const Case cases[] = {
      {encodeTrayRequest(TRAY_REQUEST_SERVER_UNREACHABLE), 1},
      {encodeTrayRequest(TRAY_REQUEST_NO_SERVER_REPLY), 1},
      {encodeTrayRequest(TRAY_REQUEST_SERVER_MESSAGES), 1},         // no server: no field
      {encodeTrayRequest(TRAY_REQUEST_SERVER_MESSAGES, u"main"), 15},  // 1 + 4 + 10
      {encodeTrayJobBalloon(TRAY_REQUEST_JOB_SENT_BALLOON, u"doc", u"P1"), 1 + 4 + 8 + 4 + 6},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message.size(), c.size);
  // Empty text still carries its terminator: type 18, the length 2 with its low byte first, and
  // one zero unit.
  EXPECT_EQ(encodeTrayReplyText(u""), (std::vector<uint8_t>{18, 2, 0, 0, 0, 0, 0}));
}

TEST(TrayMessages, EveryMessageTheTrayClientReadsRoundTrips) {
  FollowPrintPrinter p;
  p.printerName = u"Floor 2";
  p.printerLocation = u"East";
  p.printerModel = u"Model X";
  p.printerIp = u"10.0.0.7";
  p.printerLPRPort = u"lpq";
  p.printerComment = u"colour";
  p.printerId = "P7";
  p.queueId = "Q7";
  p.queueUuid = "uuid-1";
  p.printerNetPort = 515;
  p.sessionId = 2;  // selects the pipe; does not travel
  auto entry = encodeTrayFollowPrintEntry(p);
  auto decoded = decodeTrayRequest(entry.data(), entry.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->type, TRAY_REQUEST_FOLLOW_PRINT_ENTRY);
  FollowPrintPrinter expected = p;
  expected.sessionId = 0;
  // The whole structure is compared, so a field lost in encoding or decoding shows up here.
  EXPECT_EQ(decoded->printer, expected);

  auto choice = encodeTrayFollowPrintChoice(u"queue", "job-uuid", u"report.pdf");
  decoded = decodeTrayRequest(choice.data(), choice.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->text, u"queue");
  EXPECT_EQ(decoded->serverJobUuid, "job-uuid");
  EXPECT_EQ(decoded->document, u"report.pdf");

  auto reply = encodeTrayReplyText(u"10.1.2.3");
  EXPECT_EQ(decodeTrayReplyText(reply.data(), reply.size()), u"10.1.2.3");
}

TEST(TrayMessages, CutOrOverlongMessagesAreRefused) {
  auto choice = encodeTrayFollowPrintChoice(u"queue", "job", u"doc");
  // One byte short must fail, and so must one byte too many below: a message has to end exactly
  // where its last field ends.
  EXPECT_FALSE(decodeTrayRequest(choice.data(), choice.size() - 1));
  choice.push_back(0);
  EXPECT_FALSE(decodeTrayRequest(choice.data(), choice.size()));
  // The bytes of a valid empty reply except for the type, 17 instead of 18, so only the type can
  // cause the refusal.
  const uint8_t wrongType[] = {17, 2, 0, 0, 0, 0, 0};
  EXPECT_FALSE(decodeTrayReplyText(wrongType, sizeof wrongType));
}

}  // namespace
