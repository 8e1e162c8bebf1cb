/*
 * Answers the Windows time calls from the host's clocks and calendar functions. Conversions split
 * a file time into whole seconds and a remainder, move the seconds between 1601 and 1970 with
 * kEpochDifferenceSeconds, and leave the calendar to gmtime_r and timegm. The DOS calls go through
 * SYSTEMTIME and so share its range checks. Dates come from CLOCK_REALTIME and tick counts from
 * CLOCK_BOOTTIME, so setting the clock does not move the tick counts.
 */
#include <errhandlingapi.h>
#include <fileapi.h>
#include <platform/filetime.h>
#include <sysinfoapi_time.h>
#include <timezoneapi.h>
#include <winerror.h>

#include <ctime>

namespace {

using platform::kEpochDifferenceSeconds;
using platform::kTicksPerSecond;

constexpr ULONGLONG kTicksPerMillisecond = 10000;
constexpr WORD kLastYear = 30827;

FILETIME now() {
  timespec time = {};
  clock_gettime(CLOCK_REALTIME, &time);
  return platform::fileTimeFromTimespec(time);
}

// tm counts years from 1900 and months from 0, so 121 and 6 become 2021 and 7; weekdays start at
// Sunday = 0 in both.
SYSTEMTIME fromTm(const std::tm& parts, WORD milliseconds) {
  SYSTEMTIME out;
  out.wYear = static_cast<WORD>(parts.tm_year + 1900);
  out.wMonth = static_cast<WORD>(parts.tm_mon + 1);
  out.wDayOfWeek = static_cast<WORD>(parts.tm_wday);
  out.wDay = static_cast<WORD>(parts.tm_mday);
  out.wHour = static_cast<WORD>(parts.tm_hour);
  out.wMinute = static_cast<WORD>(parts.tm_min);
  out.wSecond = static_cast<WORD>(parts.tm_sec);
  out.wMilliseconds = milliseconds;
  return out;
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, since it indexes the table; valid tests it before calling.
int daysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Needed because timegm accepts fields out of range and carries them over: 2023-02-29 would
// silently become March 1. The weekday is not looked at.
bool valid(const SYSTEMTIME& t) {
  return t.wYear >= 1601 && t.wYear <= kLastYear && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= daysIn(t.wMonth, t.wYear) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
         t.wMilliseconds < 1000;
}

// Counts from boot, time asleep included, and cuts off below a millisecond: 12 s and 345678901 ns
// give 12345.
ULONGLONG steadyMilliseconds() {
  timespec time = {};
  clock_gettime(CLOCK_BOOTTIME, &time);
  return static_cast<ULONGLONG>(time.tv_sec) * 1000 + static_cast<ULONGLONG>(time.tv_nsec) / 1000000;
}

}  // namespace

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  if (lpSystemTimeAsFileTime) *lpSystemTimeAsFileTime = now();
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  const FILETIME time = now();
  FileTimeToSystemTime(&time, lpSystemTime);
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  // The result is stored directly here, whereas GetSystemTime leaves the null check to
  // FileTimeToSystemTime.
  if (!lpSystemTime) return;
  timespec time = {};
  clock_gettime(CLOCK_REALTIME, &time);
  std::tm parts = {};
  localtime_r(&time.tv_sec, &parts);
  *lpSystemTime = fromTm(parts, static_cast<WORD>(time.tv_nsec / 1000000));
}

// Keeps the low 32 bits, so the count returns to 0 after 2^32 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(steadyMilliseconds()); }

ULONGLONG GetTickCount64() { return steadyMilliseconds(); }

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (!lpFileTime || !lpSystemTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const ULONGLONG ticks = platform::fileTimeTicks(*lpFileTime);
  if (ticks > 0x7FFFFFFFFFFFFFFFULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Signed, because moments before 1970 are negative: 0 ticks give -11644473600, the start of
  // 1601.
  const auto seconds = static_cast<long long>(ticks / kTicksPerSecond) - static_cast<long long>(kEpochDifferenceSeconds);
  const time_t hostSeconds = static_cast<time_t>(seconds);
  std::tm parts = {};
  // The largest count let through above falls in the year 30828, so the year needs a limit of its
  // own.
  if (!gmtime_r(&hostSeconds, &parts) || parts.tm_year + 1900 > kLastYear) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpSystemTime = fromTm(parts, static_cast<WORD>((ticks % kTicksPerSecond) / kTicksPerMillisecond));
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  if (!lpSystemTime || !lpFileTime || !valid(*lpSystemTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::tm parts = {};
  parts.tm_year = lpSystemTime->wYear - 1900;
  parts.tm_mon = lpSystemTime->wMonth - 1;
  parts.tm_mday = lpSystemTime->wDay;
  parts.tm_hour = lpSystemTime->wHour;
  parts.tm_min = lpSystemTime->wMinute;
  parts.tm_sec = lpSystemTime->wSecond;
  // No test for -1 here: that is also the proper result for 1969-12-31 23:59:59. With the year at
  // least 1601, the sum is not negative and the cast below keeps its value.
  const long long seconds = static_cast<long long>(timegm(&parts)) + static_cast<long long>(kEpochDifferenceSeconds);
  *lpFileTime = platform::fileTimeFromTicks(static_cast<ULONGLONG>(seconds) * kTicksPerSecond +
                                            lpSystemTime->wMilliseconds * kTicksPerMillisecond);
  return TRUE;
}

// The time zone's offset from UTC now, in file-time ticks.
static long long currentBiasTicks() {
  // Positive east of Greenwich: UTC+1 gives 3600 * 10000000 = 36000000000 ticks.
  const time_t current = time(nullptr);
  std::tm parts = {};
  localtime_r(&current, &parts);
  return static_cast<long long>(parts.tm_gmtoff) * static_cast<long long>(kTicksPerSecond);
}

// Windows applies the current bias of the time zone, not the one in force
// at the time converted.
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  if (!lpFileTime || !lpLocalFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const long long bias = currentBiasTicks();
  *lpLocalFileTime =
      platform::fileTimeFromTicks(static_cast<ULONGLONG>(static_cast<long long>(platform::fileTimeTicks(*lpFileTime)) + bias));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
  if (!lpLocalFileTime || !lpFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Subtracts what FileTimeToLocalFileTime adds, so the pair cancels out as long as the zone's
  // offset does not change between the calls.
  const long long bias = currentBiasTicks();
  *lpFileTime = platform::fileTimeFromTicks(
      static_cast<ULONGLONG>(static_cast<long long>(platform::fileTimeTicks(*lpLocalFileTime)) - bias));
  return TRUE;
}

BOOL DosDateTimeToFileTime(WORD wFatDate, WORD wFatTime, LPFILETIME lpFileTime) {
  SYSTEMTIME parts = {};
  // The date packs 7 bits of year since 1980, 4 of month and 5 of day; the time packs 5 bits of
  // hour, 6 of minute and 5 of two-second units. 0x52EF and 0x6DBD are 2021-07-15 13:45:58.
  parts.wYear = static_cast<WORD>(1980 + (wFatDate >> 9));
  parts.wMonth = static_cast<WORD>((wFatDate >> 5) & 0x0F);
  parts.wDay = static_cast<WORD>(wFatDate & 0x1F);
  parts.wHour = static_cast<WORD>(wFatTime >> 11);
  parts.wMinute = static_cast<WORD>((wFatTime >> 5) & 0x3F);
  parts.wSecond = static_cast<WORD>((wFatTime & 0x1F) * 2);
  if (!lpFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The bit fields can hold month 0 or 13, day 0 or minute 63; this call refuses them.
  return SystemTimeToFileTime(&parts, lpFileTime);
}

BOOL FileTimeToDosDateTime(const FILETIME* lpFileTime, LPWORD lpFatDate, LPWORD lpFatTime) {
  SYSTEMTIME parts = {};
  // The year is read only once the conversion has filled parts. Seven bits reach 1980 + 127 =
  // 2107. Odd seconds round down, so 59 comes back as 58.
  if (!lpFatDate || !lpFatTime || !FileTimeToSystemTime(lpFileTime, &parts) || parts.wYear < 1980 ||
      parts.wYear > 2107) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpFatDate = static_cast<WORD>(((parts.wYear - 1980) << 9) | (parts.wMonth << 5) | parts.wDay);
  *lpFatTime = static_cast<WORD>((parts.wHour << 11) | (parts.wMinute << 5) | (parts.wSecond / 2));
  return TRUE;
}
