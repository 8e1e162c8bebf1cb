// locale6.dll, the locale-name module that newer Windows versions provide:
// ordinal 1 `getLocale` names the system locale, ordinal 2 `getLocaleByLCID`
// the given one. The size is in bytes, in and out. Results:
//   0   the name was written; the size is 2 x characters + 2
//   1   the buffer is too small; the size is what it needs, the buffer untouched
//   -1  no name for that locale; the size is 0, the buffer untouched
#pragma once

#include <winnls.h>

extern "C" int getLocale(LPWSTR buffer, LPDWORD sizeInBytes);
extern "C" int getLocaleByLCID(LCID lcid, LPWSTR buffer, LPDWORD sizeInBytes);
