// locale.dll: the locale name of a Windows locale identifier on Windows XP
// with service pack 2 or later, whose kernel cannot convert one itself; the
// downlevel module Nlsdl.dll does it. Programs bind the two exports by
// ordinal: 1 `getLocale`, 2 `getLocaleByLCID`.
//
// The size is the buffer's size in bytes, in and out. Results:
//   0   the name was written with its terminator; size = 2 x characters + 2
//   1   the buffer is too small; size = the bytes needed, buffer untouched
//   -1  not this system, or no name for that identifier; size 0, untouched
#pragma once

#include <windows.h>

extern "C" {
// The name of the system's default locale (GetSystemDefaultLCID).
int WINAPI getLocale(LPWSTR buffer, LPDWORD sizeInBytes);
// The name of the given locale.
int WINAPI getLocaleByLCID(LCID lcid, LPWSTR buffer, LPDWORD sizeInBytes);
}
