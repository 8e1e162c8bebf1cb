// FILETIME (100-ns ticks since 1601-01-01 UTC) from and to host times.
#pragma once

#include <wintypes.h>

#include <ctime>

namespace platform {

// Seconds between 1601-01-01 and 1970-01-01.
inline constexpr ULONGLONG kEpochDifferenceSeconds = 11644473600ULL;
inline constexpr ULONGLONG kTicksPerSecond = 10000000ULL;

inline ULONGLONG fileTimeTicks(const FILETIME& time) {
  // Widened before the shift, since shifting a 32-bit DWORD by 32 is undefined and could not keep
  // the high half.
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

inline FILETIME fileTimeFromTicks(ULONGLONG ticks) {
  FILETIME out;
  out.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  out.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return out;
}

inline FILETIME fileTimeFromTimespec(const timespec& time) {
  // Signed, so that a time before 1601 comes out negative and becomes tick 0 below instead of
  // wrapping to a huge value.
  const auto seconds = static_cast<long long>(time.tv_sec) + static_cast<long long>(kEpochDifferenceSeconds);
  if (seconds < 0) return fileTimeFromTicks(0);
  // Nanoseconds short of a full tick are dropped: 1970-01-01 plus 250 ns gives 116444736000000000
  // + 2.
  return fileTimeFromTicks(static_cast<ULONGLONG>(seconds) * kTicksPerSecond +
                           static_cast<ULONGLONG>(time.tv_nsec) / 100);
}

}  // namespace platform
