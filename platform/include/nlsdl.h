// The downlevel national-language support module (Nlsdl.dll): locale names
// for systems whose kernel has no LCIDToLocaleName.
#pragma once

#include <winnls.h>

// As LCIDToLocaleName: characters written or needed (terminator included),
// or 0 with ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS or
// ERROR_INSUFFICIENT_BUFFER.
extern "C" int DownlevelLCIDToLocaleName(LCID Locale, LPWSTR lpName, int cchName, DWORD dwFlags);
