/*
 * Runs the tray senders against a fake tray client in the same process and compares the messages
 * it received with the expected bytes. The tests cover the content of each message, the pipe that
 * the raw send leaves open, the choice of session and the failure when no tray client listens.
 * Each FakeTrayClient has to exist before the send it is to receive, since a session without one
 * fails.
 */
#include "client/huxservice/tray_notifications.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "common/tests/fake_tray_client.h"

namespace {

// Sessions whose user is the test's own account, so that a tray client of
// this process is the session's own.
class TrayNotifications : public ::testing::Test {
 protected:
  // The sessions are registered before each test and share one user, so only the session number
  // tells them apart.
  void SetUp() override {
    for (DWORD session : {1u, 2u, 3u}) traytest::addSession(session, static_cast<uint32_t>(geteuid()));
  }
};

// The same record feeds the call and the expected encoding. Only the session differs between
// calls, and it decides which pipe is opened.
FollowPrintPrinter printerOfSession(uint32_t sessionId) {
  FollowPrintPrinter p;
  p.printerName = u"Floor 2";
  p.printerLocation = u"North";
  p.printerModel = u"Model X";
  p.printerIp = u"10.0.0.9";
  p.printerLPRPort = u"lp";
  p.printerComment = u"colour";
  p.printerId = "P7";
  p.queueId = "Q1";
  p.queueUuid = "0b6e1f9c-6b1f-4a51-9d39-1f4cf0f6a2d3";
  p.printerNetPort = 515;
  p.extraText1 = u"not sent";
  p.sessionId = sessionId;
  return p;
}

TEST_F(TrayNotifications, EachOperationWritesItsMessageExactly) {
  // W "SRV1": u32 10, four UTF-16 units and a NUL.
  const TrayMessage serverMessages{0, 10, 0, 0, 0, 'S', 0, 'R', 0, 'V', 0, '1', 0, 0, 0};
  struct Case {
    const char* what;
    std::function<bool()> send;
    TrayMessage expected;
  };
  // The first four rows spell out their bytes. The others take the expected message from the
  // encoder, so they check the message type and the order of the arguments rather than the byte
  // layout.
  const Case cases[] = {
      {"type 1", [] { return sendTrayRequest(1, TRAY_REQUEST_SERVER_UNREACHABLE); }, {1}},
      {"type 2", [] { return sendTrayRequest(1, TRAY_REQUEST_NO_SERVER_REPLY); }, {2}},
      {"type 0 without a server", [] { return sendTrayRequestText(1, TRAY_REQUEST_SERVER_MESSAGES, u""); }, {0}},
      {"type 0 with a server", [] { return sendTrayRequestText(1, TRAY_REQUEST_SERVER_MESSAGES, u"SRV1"); },
       serverMessages},
      {"follow-print choice", [] { return sendTrayFollowPrintChoice(1, u"{queue}", "job-1", u"report.pdf"); },
       encodeTrayFollowPrintChoice(u"{queue}", "job-1", u"report.pdf")},
      {"job sent", [] { return sendTrayJobSentBalloon(1, u"report.pdf", u"Floor 2"); },
       encodeTrayJobBalloon(TRAY_REQUEST_JOB_SENT_BALLOON, u"report.pdf", u"Floor 2")},
      {"job not sent", [] { return sendTrayJobNotSentBalloon(1, u"report.pdf", u"Floor 2"); },
       encodeTrayJobBalloon(TRAY_REQUEST_JOB_NOT_SENT_BALLOON, u"report.pdf", u"Floor 2")},
      {"follow-print entry", [] { return sendTrayFollowPrintEntry(printerOfSession(1)); },
       encodeTrayFollowPrintEntry(printerOfSession(1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new client for each row, so that its list holds the message of this row alone and a second
    // or missing write would show.
    traytest::FakeTrayClient tray(1, 1);
    EXPECT_TRUE(c.send());
    EXPECT_EQ(tray.messages(), std::vector<TrayMessage>{c.expected});
  }
  // One type byte, four length bytes and five UTF-16 units of two bytes: 1 + 4 + 10 = 15.
  EXPECT_EQ(serverMessages.size(), 15u);
}

TEST_F(TrayNotifications, TheRawSendHandsTheOpenPipeToItsCaller) {
  // The third argument is the reply that the fake client writes back; without an open pipe on this
  // side it could not be read below.
  traytest::FakeTrayClient tray(1, 1, encodeTrayReplyText(u"seen"));
  ScopedHandle pipe;
  ASSERT_TRUE(sendTrayMessage(1, TRAY_REQUEST_SERVER_MESSAGES, u"SRV1", pipe));
  ASSERT_TRUE(pipe.valid());
  // Still connected: what the tray client writes back arrives on it.
  uint8_t buffer[64];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(pipe.get(), buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(decodeTrayReplyText(buffer, got), std::optional<std::u16string>(u"seen"));
  // Closing is the caller's part after sendTrayMessage; the other senders do it themselves.
  pipe.reset();
  EXPECT_EQ(tray.messages().size(), 1u);
}

// Clients listen in two sessions, so that an entry sent to the wrong one would be found there.
TEST_F(TrayNotifications, AFollowPrintEntryGoesToTheSessionTheRecordNames) {
  traytest::FakeTrayClient session2(2, 1);
  traytest::FakeTrayClient session3(3, 1);
  EXPECT_TRUE(sendTrayFollowPrintEntry(printerOfSession(2)));
  EXPECT_EQ(session2.messages(), std::vector<TrayMessage>{encodeTrayFollowPrintEntry(printerOfSession(2))});
  // Session 3's tray client heard nothing before this.
  EXPECT_TRUE(sendTrayRequest(3, TRAY_REQUEST_SERVER_UNREACHABLE));
  // Exactly one message, the request just sent: had the entry for session 2 also come here, the
  // list would hold two.
  EXPECT_EQ(session3.messages(), std::vector<TrayMessage>{{TRAY_REQUEST_SERVER_UNREACHABLE}});
}

TEST_F(TrayNotifications, ASessionWithoutATrayClientMakesEveryOperationFail) {
  // Session 3 has a user but no tray client; nothing waits the 20 s.
  ScopedHandle pipe;
  // One call of each sender. Only the raw send fills a handle that outlives the call, so it alone
  // captures the pipe by reference.
  const std::function<bool()> operations[] = {
      [&] { return sendTrayMessage(3, TRAY_REQUEST_SERVER_MESSAGES, u"SRV1", pipe); },
      [] { return sendTrayRequestText(3, TRAY_REQUEST_SERVER_MESSAGES, u"SRV1"); },
      [] { return sendTrayRequest(3, TRAY_REQUEST_SERVER_UNREACHABLE); },
      [] { return sendTrayFollowPrintChoice(3, u"{queue}", "job-1", u"report.pdf"); },
      [] { return sendTrayJobSentBalloon(3, u"report.pdf", u"Floor 2"); },
      [] { return sendTrayJobNotSentBalloon(3, u"report.pdf", u"Floor 2"); },
      [] { return sendTrayFollowPrintEntry(printerOfSession(3)); },
  };
  for (const auto& operation : operations) {
    EXPECT_FALSE(operation());
    // The error of the failed open has to be readable after the sender has returned, and so after
    // its own local handle was destroyed.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
  // A failed raw send leaves the caller nothing to close.
  EXPECT_FALSE(pipe.valid());
}

}  // namespace
