/*
 * Exercises the event log through the Win32 calls and reads the result back with readEventLog, so
 * writer and reader are checked against each other. The cases cover the stored fields, the choice
 * of server, handles of the wrong kind, two processes writing at once and a record that breaks
 * off. Each test that reads a log back uses a source name of its own, because a source's file is
 * shared by all who report under that name.
 */
#include <gtest/gtest.h>
#include <platform/eventlog_reader.h>
#include <windows.h>

#include <fstream>
#include <string>

#include "support/child_process.h"

namespace {

TEST(EventLog, EventsReachTheSourcesFileWithTypeCategoryIdUserAndStrings) {
  HANDLE source = RegisterEventSourceW(nullptr, u"Sample Source");
  ASSERT_NE(source, nullptr);
  // S-1-5-21-1-2-3-1001 in the Windows binary layout.
  unsigned char sidWithRid[] = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xE9, 0x03, 0, 0};

  struct Case {
    WORD type;
    WORD category;
    DWORD id;
    PSID user;
    std::u16string text;
    std::string userText;
  } cases[] = {
      {EVENTLOG_WARNING_TYPE, 2, 0, nullptr, u"File:\t\ta.cpp\nFunction:\tf\nLine:\t\t7\n\nwarned", ""},
      {EVENTLOG_ERROR_TYPE, 3, 1000, sidWithRid, u"failed \u00fcberall", "S-1-5-21-1-2-3-1001"},
      {EVENTLOG_INFORMATION_TYPE, 1, 5, nullptr, u"", ""},
  };
  for (const auto& c : cases) {
    LPCWSTR strings[] = {c.text.c_str()};
    EXPECT_TRUE(ReportEventW(source, c.type, c.category, c.id, c.user, 1, 0, strings, nullptr));
  }
  LPCWSTR two[] = {u"one", u"two"};
  const unsigned char raw[] = {0xde, 0xad};
  EXPECT_TRUE(ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 9, nullptr, 2, 2, two, const_cast<unsigned char*>(raw)));
  EXPECT_TRUE(DeregisterEventSource(source));

  const auto events = platform::readEventLog(u"SAMPLE source");  // source names ignore case
  // Three events from the table and the one with two strings.
  ASSERT_EQ(events.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].type, cases[i].type);
    EXPECT_EQ(events[i].category, cases[i].category);
    EXPECT_EQ(events[i].eventId, cases[i].id);
    EXPECT_EQ(events[i].user, cases[i].userText);
    ASSERT_EQ(events[i].strings.size(), 1u);
    EXPECT_EQ(events[i].strings[0], cases[i].text);
    // The time has a fixed width: ten characters of date, the T, twelve of time with milliseconds,
    // and the Z make 24.
    EXPECT_EQ(events[i].time.size(), 24u);
  }
  EXPECT_EQ(events[3].strings, (std::vector<std::u16string>{u"one", u"two"}));
  EXPECT_EQ(events[3].data, "dead");
}

TEST(EventLog, ServersOtherThanTheLocalOneAndBadHandlesFail) {
  WCHAR computer[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(computer, &size));
  const std::u16string unc = u"\\\\" + std::u16string(computer, size);
  // The computer name is tried both with leading backslashes and bare.
  for (const WCHAR* local : std::initializer_list<const WCHAR*>{u"", u".", u"\\\\localhost", unc.c_str(), computer}) {
    HANDLE h = RegisterEventSourceW(local, u"local");
    EXPECT_NE(h, nullptr);
    DeregisterEventSource(h);
  }
  SetLastError(0);
  EXPECT_EQ(RegisterEventSourceW(u"\\\\elsewhere.invalid", u"remote"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  SetLastError(0);
  EXPECT_EQ(RegisterEventSourceW(nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  LPCWSTR strings[] = {u"x"};
  // A valid handle, but to a file: it must be refused for its type, not for being unknown.
  HANDLE file = CreateFileW(u"C:\\not-a-source", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  SetLastError(0);
  EXPECT_FALSE(ReportEventW(file, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(file);
}

// Runs in a child process. The text names the writer and holds a newline, so a mixed-up record
// would show in the strings read back. Exit code 2 means a report failed.
TEST_CHILD_ROLE(reportMany) {
  HANDLE source = RegisterEventSourceW(nullptr, u"shared");
  const std::u16string text = u"from " + std::u16string(args.at(0).begin(), args.at(0).end()) + u"\nsecond line";
  LPCWSTR strings[] = {text.c_str()};
  for (int i = 0; i < 50; ++i)
    if (!ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 1, 0, nullptr, 1, 0, strings, nullptr)) return 2;
  DeregisterEventSource(source);
  return 0;
}

TEST(EventLog, ProcessesWritingAtOnceKeepEveryRecordWhole) {
  testsupport::ChildProcess a("reportMany", {"a"}), b("reportMany", {"b"});
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  const auto events = platform::readEventLog(u"shared");
  // Two children with 50 reports each. Fewer would mean a lost record or a reader stopped by a
  // damaged one.
  ASSERT_EQ(events.size(), 100u);
  for (const auto& e : events) EXPECT_TRUE(e.strings.at(0) == u"from a\nsecond line" || e.strings.at(0) == u"from b\nsecond line");
}

TEST(EventLog, ACutRecordEndsTheList) {
  HANDLE source = RegisterEventSourceW(nullptr, u"cut");
  LPCWSTR strings[] = {u"whole"};
  ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
  // The string claims 40 bytes but only the 5 of "short" follow, as if the writer had died midway.
  // The reader must drop this record and keep the one before it.
  std::ofstream(platform::eventLogFile(u"cut"), std::ios::app) << "event\ttype=1\tstrings=1\n40\nshort";
  const auto events = platform::readEventLog(u"cut");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].strings[0], u"whole");
}

}  // namespace
