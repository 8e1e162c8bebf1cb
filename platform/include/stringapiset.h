// Conversion of UTF-16 text into the narrow text of a code page. The code
// pages are the system's conversions by the names "CP<number>"; the ANSI and
// OEM code pages of the stand-in are 1252 and 437.
#pragma once

#include <wintypes.h>

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001

UINT GetACP();
UINT GetOEMCP();

// Converts `cchWideChar` characters of `lpWideCharStr` (-1: up to and with
// its terminator) into `lpMultiByteStr` (`cbMultiByte` bytes; 0: only the
// size). A character the code page lacks becomes `lpDefaultChar` (a "?"
// when null) and sets *lpUsedDefaultChar. Returns the bytes written or
// needed, or 0 with ERROR_INVALID_PARAMETER (an unknown code page, no
// input), ERROR_INSUFFICIENT_BUFFER or ERROR_NO_UNICODE_TRANSLATION (a lone
// surrogate in UTF-8).
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar);
