// Conversions between FILETIME and SYSTEMTIME (both in UTC).
#pragma once

#include <wintypes.h>

// FALSE with ERROR_INVALID_PARAMETER for a time past the year 30827 or a
// SYSTEMTIME with a field out of range.
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
