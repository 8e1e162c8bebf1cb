/*
 * Checks the time calls against fixed instants and against the host's own clock. File times are
 * handled as single 64-bit counts of 100-nanosecond ticks through ticks and fromTicks. Fixed
 * instants are converted there and back, so both directions must agree with the same expected
 * value. Failure cases clear the last error first, so that a code left by an earlier call cannot
 * pass for the expected one.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <ctime>

namespace {

// The high half is widened before the shift; shifting a 32-bit value by 32 is undefined.
ULONGLONG ticks(const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; }
FILETIME fromTicks(ULONGLONG v) { return FILETIME{DWORD(v & 0xFFFFFFFF), DWORD(v >> 32)}; }

TEST(Time, KnownInstantsConvertBothWays) {
  struct Case {
    ULONGLONG ticks;
    SYSTEMTIME time;  // year, month, weekday, day, hour, minute, second, ms
  } cases[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {116444736000000000ULL, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {132223104000000000ULL + 5 * 10000ULL, {2020, 1, 3, 1, 0, 0, 0, 5}},  // 2020-01-01 was a Wednesday
      {125911584000000000ULL + 86399999ULL * 10000ULL, {2000, 1, 6, 1, 23, 59, 59, 999}},
  };
  // The cases are the first file time, the start of 1970, five milliseconds into 2020 (5 * 10000
  // ticks) and the last millisecond of 2000-01-01.
  for (const auto& c : cases) {
    SYSTEMTIME out{};
    const FILETIME in = fromTicks(c.ticks);
    ASSERT_TRUE(FileTimeToSystemTime(&in, &out));
    EXPECT_EQ(out.wYear, c.time.wYear);
    EXPECT_EQ(out.wMonth, c.time.wMonth);
    EXPECT_EQ(out.wDayOfWeek, c.time.wDayOfWeek) << c.time.wYear;
    EXPECT_EQ(out.wDay, c.time.wDay);
    EXPECT_EQ(out.wHour, c.time.wHour);
    EXPECT_EQ(out.wSecond, c.time.wSecond);
    EXPECT_EQ(out.wMilliseconds, c.time.wMilliseconds);
    FILETIME back{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.time, &back));
    // Equality is exact because the inputs are whole milliseconds; SYSTEMTIME holds nothing finer.
    EXPECT_EQ(ticks(back), c.ticks);
  }
}

TEST(Time, OutOfRangeValuesFailWithInvalidParameter) {
  // Each entry breaks one limit, so a failure points at one check: day, month, year, hour,
  // millisecond.
  const SYSTEMTIME bad[] = {
      {2023, 2, 0, 29, 0, 0, 0, 0},  // not a leap year
      {2024, 13, 0, 1, 0, 0, 0, 0},
      {1600, 12, 0, 31, 0, 0, 0, 0},
      {2024, 1, 0, 1, 24, 0, 0, 0},
      {2024, 1, 0, 1, 0, 0, 0, 1000},
  };
  for (const auto& t : bad) {
    FILETIME out;
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&t, &out)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // The weekday stays 0 although this day was a Thursday, which shows that it is ignored on input.
  const SYSTEMTIME leap = {2024, 2, 0, 29, 0, 0, 0, 0};
  FILETIME out;
  EXPECT_TRUE(SystemTimeToFileTime(&leap, &out));
  // The first value with the top bit set, just past the range accepted.
  const FILETIME huge = fromTicks(0x8000000000000000ULL);
  SYSTEMTIME st;
  SetLastError(0);
  EXPECT_FALSE(FileTimeToSystemTime(&huge, &st));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Time, SystemClockAgreesWithTheHostAndLocalTimeWithItsZone) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const auto hostSeconds = static_cast<ULONGLONG>(std::time(nullptr));
  // Ticks become seconds, then the 11644473600 seconds from 1601 to 1970 come off.
  const ULONGLONG seconds = ticks(now) / 10000000ULL - 11644473600ULL;
  // Two seconds either way allow for the time between the two readings.
  EXPECT_LE(hostSeconds - 2, seconds);
  EXPECT_LE(seconds, hostSeconds + 2);

  SYSTEMTIME utc, local;
  GetSystemTime(&utc);
  GetLocalTime(&local);
  std::time_t t = std::time(nullptr);
  std::tm parts{};
  localtime_r(&t, &parts);
  EXPECT_EQ(local.wYear, parts.tm_year + 1900);
  EXPECT_EQ(local.wHour, parts.tm_hour);

  FILETIME localFile;
  ASSERT_TRUE(FileTimeToLocalFileTime(&now, &localFile));
  // The unsigned difference wraps for zones west of Greenwich; the signed cast restores it, so
  // UTC-5 gives -180000000000.
  EXPECT_EQ(static_cast<long long>(ticks(localFile) - ticks(now)), parts.tm_gmtoff * 10000000LL);
}

TEST(Time, TickCountsAreSteadyAndAgree) {
  const ULONGLONG first = GetTickCount64();
  Sleep(5);
  const ULONGLONG second = GetTickCount64();
  EXPECT_GE(second, first + 5);
  // Compares the low 32 bits; unsigned subtraction keeps the difference small even across a wrap.
  EXPECT_LE(static_cast<DWORD>(GetTickCount() - static_cast<DWORD>(GetTickCount64())), 1u);
}

TEST(Time, DosDatesAndTimesConvertBothWays) {
  // 2021-07-15 13:45:58
  const WORD date = static_cast<WORD>((41 << 9) | (7 << 5) | 15);
  // DOS times count seconds in twos: 29 stands for 58. An even second is needed for the exact
  // round trip below.
  const WORD time = static_cast<WORD>((13 << 11) | (45 << 5) | 29);
  FILETIME file{};
  ASSERT_TRUE(DosDateTimeToFileTime(date, time, &file));
  SYSTEMTIME parts{};
  ASSERT_TRUE(FileTimeToSystemTime(&file, &parts));
  EXPECT_EQ(parts.wYear, 2021);
  EXPECT_EQ(parts.wMonth, 7);
  EXPECT_EQ(parts.wDay, 15);
  EXPECT_EQ(parts.wHour, 13);
  EXPECT_EQ(parts.wMinute, 45);
  EXPECT_EQ(parts.wSecond, 58);
  WORD backDate = 0, backTime = 0;
  ASSERT_TRUE(FileTimeToDosDateTime(&file, &backDate, &backTime));
  EXPECT_EQ(backDate, date);
  EXPECT_EQ(backTime, time);

  // Month 13 and a time before 1980 do not convert.
  SetLastError(0);
  EXPECT_FALSE(DosDateTimeToFileTime(static_cast<WORD>((41 << 9) | (13 << 5) | 1), 0, &file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  const FILETIME early = fromTicks(116444736000000000ULL);  // 1970
  SetLastError(0);
  EXPECT_FALSE(FileTimeToDosDateTime(&early, &backDate, &backTime));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  FILETIME local{}, utc{};
  // Whatever the host's zone, the second call must take off what the first one added.
  ASSERT_TRUE(FileTimeToLocalFileTime(&file, &local));
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
  EXPECT_EQ(ticks(utc), ticks(file));
}

}  // namespace
