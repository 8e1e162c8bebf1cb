// The clock calls that Windows declares in sysinfoapi.h.
// (sysinfoapi.h gathers this header with the system information calls.)
#pragma once

#include <wintypes.h>

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
void GetLocalTime(LPSYSTEMTIME lpSystemTime);
// Milliseconds since the system started, from a steady clock; the 32-bit
// form wraps after 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
