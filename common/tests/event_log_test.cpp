/*
 * Checks event reporting by writing events and reading them back with eventsOf, and checks
 * log-line formatting on string streams. Each event test writes to a source name of its own and
 * expects exact counts, so that source must hold no events when the test starts. The formatter
 * tests need no event log and compare the finished text.
 */
#include <gtest/gtest.h>

#include "common/event_log.h"
#include "common/string_helpers.h"

#include <platform/identity.h>

#include <pwd.h>

#include <regex>
#include <sstream>
#include <thread>

// The event-log stand-in's reader for tests: every event of one source, in
// order.
#include "event_log_reader.h"

namespace {

TEST(EventLog, EachLevelReachesTheSourceWithItsTypeCategoryAndBlock) {
  struct Case {
    int level;
    WORD type;
    WORD category;
  };
  // For levels 0 to 2 the category is the level plus one; 3 and -7 stand for values outside that
  // range, which are reported as information with category 1.
  const Case cases[] = {{1, EVENTLOG_WARNING_TYPE, 2}, {2, EVENTLOG_ERROR_TYPE, 3}, {0, EVENTLOG_INFORMATION_TYPE, 1},
                        {3, EVENTLOG_INFORMATION_TYPE, 1}, {-7, EVENTLOG_INFORMATION_TYPE, 1}};
  for (const auto& c : cases)
    reportToEventLog(static_cast<EventSinkLevel>(c.level), "SinkLevels", "mdump.cpp", "client::CHUXService::start", 42,
                     "level " + std::to_string(c.level));
  reportToEventLog(EventSinkLevel::Error, "SinkLevels", "a.cpp", "f", 7, "");

  auto events = eventlogtest::eventsOf(u"SinkLevels");
  ASSERT_EQ(events.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(events[i].type, cases[i].type);
    EXPECT_EQ(events[i].category, cases[i].category);
    EXPECT_EQ(events[i].eventId, 0u);
    EXPECT_EQ(events[i].text, u"File:\t\tmdump.cpp\nFunction:\tclient::CHUXService::start\nLine:\t\t42\n\nlevel " +
                                  utf8ToWide(std::to_string(cases[i].level)));
  }
  EXPECT_EQ(events.back().text, u"File:\t\ta.cpp\nFunction:\tf\nLine:\t\t7\n\n");  // empty message: the header stays
}

TEST(EventLog, UserIsTheImpersonatedUserElseTheProcess) {
  reportToEventLog(EventSinkLevel::Information, "SinkUsers", "a.cpp", "f", 1, "as the process");
  uint32_t daemon = getpwnam("daemon")->pw_uid;
  // The impersonation lives on a thread of its own, and the join before the next report fixes the
  // order, so events[1] is the daemon's.
  std::thread([&] {
    platform::ScopedImpersonation as(platform::identityOfUser(daemon));
    reportToEventLog(EventSinkLevel::Information, "SinkUsers", "a.cpp", "f", 2, "as daemon");
  }).join();
  {
    // A user the account database does not know leaves the event without one.
    platform::ScopedImpersonation as(platform::identityOfUser(3999999));
    reportToEventLog(EventSinkLevel::Information, "SinkUsers", "a.cpp", "f", 3, "unknown");
  }
  auto events = eventlogtest::eventsOf(u"SinkUsers");
  ASSERT_EQ(events.size(), 3u);
  // S-1-5-18 is the well-known SID of the local system account, so the test has to run as the user
  // that maps to it.
  EXPECT_EQ(events[0].userSid, u"S-1-5-18");
  EXPECT_EQ(events[1].userSid, platform::userSidOf(platform::identityOfUser(daemon)).toString());
  EXPECT_EQ(events[2].userSid, u"");
}

TEST(EventLog, OverlongTextIsCutAndOverlongSourceRefused) {
  EXPECT_TRUE(reportEvent("", "SinkLong", EVENTLOG_INFORMATION_TYPE, 1, std::string(40000, 'x')));
  auto events = eventlogtest::eventsOf(u"SinkLong");
  ASSERT_EQ(events.size(), 1u);
  // The cut is silent: of 40000 characters 31999 arrive, and reportEvent still returned true.
  EXPECT_EQ(events[0].text.size(), 31999u);

  testing::internal::CaptureStderr();
  EXPECT_FALSE(reportEvent("", std::string(300, 's'), EVENTLOG_INFORMATION_TYPE, 1, "text"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Log Source Not Found\n");
}

TEST(LogLine, PipeSeparatedWithTimestampLocationAndContext) {
  std::ostringstream out;
  velmora::logging::formatLogLine(out, "Source", 0x02 | 0x04 | 0x20, "file.cpp", 12, "ns::f", {"one", "two"},
                                  "message");
  EXPECT_TRUE(std::regex_match(out.str(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\|Source\|file\.cpp\|12\|)"
                                                     R"(ns::f\|message\|\[one\]\|\[two\]\n)")))
      << out.str();

  // With 0x40 alone the message follows the source and the context is dropped; with 0x10 alone it
  // is the other way round.
  std::ostringstream plain;
  velmora::logging::formatLogLine(plain, "S", 0x40, "f", 1, "g", {"ignored"}, "m");
  EXPECT_EQ(plain.str(), "S\r\n\tm\n");
  std::ostringstream bare;
  velmora::logging::formatLogLine(bare, "S", 0x10, "f", 1, "g", {"c"}, "m");
  EXPECT_EQ(bare.str(), "S\r\n\t[c]\n");
}

TEST(LogLine, AbortFlagEndsTheProcessWithCodeThree) {
  // EXPECT_EXIT runs the block in a child process, so the exit does not end the test program; the
  // empty pattern accepts whatever stderr holds.
  EXPECT_EXIT(
      {
        std::ostringstream out;
        velmora::logging::formatLogLine(out, "S", 0x01, "f", 1, "g", {}, "m");
      },
      testing::ExitedWithCode(3), "");
}

}  // namespace
