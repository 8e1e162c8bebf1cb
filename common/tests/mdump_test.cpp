#include "common/mdump.h"

#include <gtest/gtest.h>

namespace {

SYSTEMTIME at(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME t{};
  t.wYear = year, t.wMonth = month, t.wDay = day, t.wHour = hour, t.wMinute = minute, t.wSecond = second;
  return t;
}

TEST(DumpRules, FileNameCarriesProgramVersionTimeAndCounter) {
  EXPECT_EQ(mdump::dumpFileName(u"C:\\Windows\\Temp\\", u"velmorasrv.exe", u"4.2.0.17", at(2026, 3, 7, 9, 5, 1), 1),
            u"C:\\Windows\\Temp\\velmorasrv.exe(4.2.0.17)(2026-03-07)(09.05.01)(1).dmp");
  // A program without a version resource has an empty version part.
  EXPECT_EQ(mdump::dumpFileName(u"C:\\T\\", u"a.exe", u"", at(2026, 12, 31, 23, 59, 59), 12),
            u"C:\\T\\a.exe()(2026-12-31)(23.59.59)(12).dmp");
}

TEST(DumpRules, PathThatDoesNotFitIsRefused) {
  const std::u16string folder = u"C:\\" + std::u16string(200, u'f') + u"\\";
  // 204 + 7 ("a.exe()") + 22 (date and time) + 7 ("(1).dmp") = 240 characters fit;
  // 20 more pass the 259 that a 260-character buffer holds.
  EXPECT_EQ(mdump::dumpFileName(folder, u"a.exe", u"", at(2026, 1, 1, 0, 0, 0), 1).size(), 240u);
  EXPECT_EQ(mdump::dumpFileName(folder, u"a.exe" + std::u16string(20, u'x'), u"", at(2026, 1, 1, 0, 0, 0), 1), u"");
}

TEST(DumpRules, OnlyTheApplicationsOwnDumpsAreRecognised) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"velmorasrv.exe(4.2)(2026-03-07)(09.05.01)(1).dmp", true},
      {u"VELMORASRV.EXE(4.2)(2026-03-07)(09.05.01)(1).dmp", true},
      {u"velmorasrv.exe.log", false},
      {u"velmorasrv.ex(", false},
      {u"other.exe(1)(2026-03-07)(09.05.01)(1).dmp", false},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(mdump::isDumpOfApplication(name, u"velmorasrv.exe"), expected) << static_cast<int>(expected);
}

TEST(DumpRules, FreeSpaceIsARatioOfBytes) {
  constexpr ULONGLONG GiB = 1ull << 30, MiB = 1ull << 20;
  struct Case {
    ULONGLONG total, free;
    double minimum;
    bool enough;
  };
  const Case cases[] = {
      {100 * GiB, 3 * GiB, 5.0, false},  // 97 % full
      {100 * GiB, 5 * GiB, 5.0, true},
      {512 * MiB, 256 * MiB, 5.0, true},  // a small drive keeps its dumps
      {512 * MiB, 10 * MiB, 5.0, false},
      {1 * GiB, 0, 0.0, true},            // a minimum of 0 % always passes
      {0, 0, 0.0, false},                 // a drive of unknown size has no room
  };
  for (const auto& c : cases)
    EXPECT_EQ(mdump::hasEnoughFreeSpace(c.total, c.free, c.minimum), c.enough) << c.total << " " << c.free;
}

}  // namespace
