// The tray client's sessions with the servers, against the test server.
#include "client/velmoraclient/server_sessions.h"

#include <gtest/gtest.h>

#include "common/tests/config_test_support.h"
#include "test_server/test_server.h"
#include "test_server/wire.h"

namespace {

using velmora::client::parseSessionRetrySchedule;
using velmora::client::ServerSessions;
using velmora::client::SessionRetrySchedule;

// Flattens the steps into plain pairs, so one EXPECT_EQ compares the whole schedule and shows it
// on failure.
std::vector<std::pair<int32_t, int32_t>> pairs(const SessionRetrySchedule& schedule) {
  std::vector<std::pair<int32_t, int32_t>> result;
  for (const auto& step : schedule.steps) result.emplace_back(step.count, step.seconds);
  return result;
}

// The first half checks what a configured text turns into, the second how the resulting steps are
// counted off by waitAfter.
TEST(SessionRetrySchedule, ReadsFourPairsAndKeepsTheDefaultsOfWhatIsNotOne) {
  using P = std::vector<std::pair<int32_t, int32_t>>;
  // Each pair is a number of waits and the seconds of each: ten waits of 5 seconds, ten of 10, ten
  // of 60, then 999999 of 300.
  const P defaults{{10, 5}, {10, 10}, {10, 60}, {999999, 300}};
  // Fewer than four pairs reject the whole text, so "3,1;2,2" loses even its readable pairs. Empty
  // pieces between semicolons are skipped and take no slot. A piece without a comma, the 7, leaves
  // only its own step at the default, while the count x also leaves the steps after it there, so
  // 4,4 and 5,5 are not taken. Signs are read: "+2,-2" becomes 2 and -2.
  const struct {
    const char* text;
    P expected;
  } cases[] = {
      {"", defaults},
      {"3,1;0,0;0,0;0,0", {{3, 1}, {0, 0}, {0, 0}, {0, 0}}},
      {"3,1;2,2", defaults},
      {"3,1;x,2;4,4;5,5", {{3, 1}, {10, 10}, {10, 60}, {999999, 300}}},
      {"3,1;;2,2;4,4;5,5", {{3, 1}, {2, 2}, {4, 4}, {5, 5}}},
      {"3,1;7;+2,-2;4,4", {{3, 1}, {10, 10}, {2, -2}, {4, 4}}},
  };
  for (const auto& c : cases) EXPECT_EQ(pairs(parseSessionRetrySchedule(c.text)), c.expected) << c.text;

  // The argument is a zero-based index into the waits. The first step has count 2 and covers 0 and
  // 1, the second covers 2, and the two zero counts add nothing, so 3 lies past the end and has no
  // wait.
  const SessionRetrySchedule schedule = parseSessionRetrySchedule("2,1;1,7;0,0;0,0");
  EXPECT_EQ(schedule.waitAfter(0), 1u);
  EXPECT_EQ(schedule.waitAfter(1), 1u);
  EXPECT_EQ(schedule.waitAfter(2), 7u);
  EXPECT_EQ(schedule.waitAfter(3), std::nullopt);
}

// The constructor registers the test server as "Main" and scripts its answer to command 27 before
// a test builds its sessions. The sessions' callback captures this fixture, so they must not
// outlive it.
class ServerSessionsTest : public ::testing::Test {
 protected:
  ServerSessionsTest() {
    configtest::addServer(u"Main", u"127.0.0.1", server.port());
    server.on(27, peer::Script{.answers = {{peer::Fields().str("token-main").message()}}});
  }
  ServerSessions sessions() {
    // Records the seconds and returns at once, so a schedule of long waits runs without delay and
    // the test can compare the exact sequence.
    return ServerSessions(identity, u"Main", [this](uint32_t seconds) {
      waits.push_back(seconds);
      return true;
    });
  }
  // Tests call this before they build and load the sessions, so that the schedule is in the
  // registry whenever it is read.
  static void setSchedule(const std::u16string& text) {
    configtest::setText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmora", u"SessionCreationRetries", text);
  }

  peer::TestServer server;
  trans::ClientSessionInfo identity{.userName = u"anna",
                                    .domain = u"OFFICE",
                                    .localeSetting = u"auto",
                                    .localeName = u"en-US",
                                    .sessionId = 3,
                                    .logonIdLow = 0x77,
                                    .logonIdHigh = 0,
                                    .screenWidth = 1024,
                                    .screenHeight = 768,
                                    .uiLocaleName = "en-US",
                                    .productVersion = "5.2.0.117"};
  std::vector<uint32_t> waits;
};

TEST_F(ServerSessionsTest, TheDefaultServersTokenIsTheClientSessionToken) {
  ServerSessions s = sessions();
  s.loadServers();
  EXPECT_EQ(s.clientSessionToken(), "");
  EXPECT_TRUE(s.createSessionWithRetries(true, false));
  EXPECT_EQ(s.clientSessionToken(), "token-main");
  EXPECT_EQ(s.serverSessionToken(u"Main"), "token-main");
  EXPECT_EQ(s.serverSessionToken(u"main"), "");  // names compare exactly
  EXPECT_TRUE(waits.empty());

  const peer::Request request = server.request(0);
  EXPECT_EQ(request.command, 27);
  EXPECT_EQ(request.version, 2);
  // The reader moves forward with each call, so the checks below must keep the order in which the
  // client wrote the fields.
  peer::FieldReader fields(*request.data());
  EXPECT_EQ(fields.wstr(), u"anna");
  EXPECT_EQ(fields.wstr(), u"OFFICE");
  EXPECT_EQ(fields.wstr(), u"auto");
  EXPECT_EQ(fields.wstr(), u"en-US");
  EXPECT_EQ(fields.u32(), 3u);
  EXPECT_EQ(fields.u32(), 0x77u);
  EXPECT_EQ(fields.u32(), 0u);
  EXPECT_FALSE(fields.str().empty());  // the boot time, read for the request
  EXPECT_EQ(fields.u8(), 1);           // no Kerberos key to check
  EXPECT_EQ(fields.u32(), 1024u);
  EXPECT_EQ(fields.u32(), 768u);
  EXPECT_EQ(fields.str(), "en-US");
  EXPECT_EQ(fields.str(), "5.2.0.117");
  EXPECT_EQ(fields.str(), "");
}

TEST_F(ServerSessionsTest, AnUnreachableServerIsAskedAgainByTheSchedule) {
  // Nothing listens on this port, so each attempt at Branch fails and the schedule runs to its
  // end.
  configtest::addServer(u"Branch", u"127.0.0.1", peer::closedPort());
  setSchedule(u"3,1;1,4;0,0;0,0");
  ServerSessions s = sessions();
  s.loadServers();
  EXPECT_FALSE(s.createSessionWithRetries(true, false));
  // Three waits of 1 second follow attempts one to three, and one of 4 seconds follows the fourth.
  // The zero-count steps offer no further wait, so the fifth failure ends the retries with false.
  EXPECT_EQ(waits, (std::vector<uint32_t>{1, 1, 1, 4}));  // five attempts
  // The default server answered the first attempt and is not asked again.
  EXPECT_EQ(server.requests().size(), 1u);
  // The false result covers the servers together; the token that Main gave is kept all the same.
  EXPECT_EQ(s.clientSessionToken(), "token-main");
  EXPECT_EQ(s.serverSessionToken(u"Branch"), "");
}

TEST_F(ServerSessionsTest, AKeptSessionIsCheckedBeforeANewOneIsMade) {
  ServerSessions s = sessions();
  s.loadServers();
  ASSERT_TRUE(s.createSessionWithRetries(true, false));
  // The one-byte field 1 is the answer that lets the client keep its session.
  server.on(64, peer::Script{.answers = {{peer::Fields().u8(1).message()}}});
  EXPECT_TRUE(s.createSessionWithRetries(false, true));
  // Both waits belong to the second call: the first one, with the arguments true and false,
  // records none.
  EXPECT_EQ(waits, (std::vector<uint32_t>{5, 5}));  // settling before and after
  // One request is the creation with command 27, the other the check with command 64. No second 27
  // was sent, so the token is still the first one.
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.request(1).command, 64);
  EXPECT_EQ(s.clientSessionToken(), "token-main");
}

}  // namespace
