// National-language support: locale identifiers (LCID, LANGID), the
// configured user and system locales, and their names. The machine root
// configures the locales in <state>/system/locale (platform/locale/locale_settings.cpp);
// without it the language of LANG is taken, else en-US.
#pragma once

#include <wintypes.h>

typedef DWORD LCTYPE;

// A LANGID is a primary language (low 10 bits) and a sublanguage (high 6);
// an LCID adds a sort order in bits 16 to 19.
#define MAKELANGID(p, s) (static_cast<WORD>((static_cast<WORD>(s) << 10) | static_cast<WORD>(p)))
#define PRIMARYLANGID(lgid) (static_cast<WORD>(lgid) & 0x3ff)
#define SUBLANGID(lgid) (static_cast<WORD>(lgid) >> 10)
#define MAKELCID(lgid, srtid) (static_cast<DWORD>((static_cast<DWORD>(static_cast<WORD>(srtid)) << 16) | static_cast<DWORD>(static_cast<WORD>(lgid))))
#define LANGIDFROMLCID(lcid) (static_cast<WORD>(lcid))
#define SORTIDFROMLCID(lcid) (static_cast<WORD>((static_cast<DWORD>(lcid) >> 16) & 0xf))

#define LANG_NEUTRAL 0x00
#define LANG_INVARIANT 0x7f
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SORT_DEFAULT 0x0

#define LANG_SYSTEM_DEFAULT MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT)
#define LANG_USER_DEFAULT MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)
#define LOCALE_SYSTEM_DEFAULT MAKELCID(LANG_SYSTEM_DEFAULT, SORT_DEFAULT)
#define LOCALE_USER_DEFAULT MAKELCID(LANG_USER_DEFAULT, SORT_DEFAULT)
#define LOCALE_NEUTRAL MAKELCID(MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), SORT_DEFAULT)
#define LOCALE_INVARIANT MAKELCID(MAKELANGID(LANG_INVARIANT, SUBLANG_NEUTRAL), SORT_DEFAULT)

// Longest locale name in characters, terminator included.
#define LOCALE_NAME_MAX_LENGTH 85

// LCIDToLocaleName flag: a neutral LCID gives its neutral name ("en")
// rather than the name of its default locale ("en-US").
#define LOCALE_ALLOW_NEUTRAL_NAMES 0x08000000

// GetLocaleInfoW fields.
#define LOCALE_NOUSEROVERRIDE 0x80000000
#define LOCALE_SABBREVLANGNAME 0x00000003
#define LOCALE_SNAME 0x0000005c

LCID GetSystemDefaultLCID();
LCID GetUserDefaultLCID();
LANGID GetSystemDefaultLangID();
LANGID GetUserDefaultLangID();
LANGID GetSystemDefaultUILanguage();
LANGID GetUserDefaultUILanguage();

// The calling thread's locale: the user's default until the thread sets one.
// SetThreadLocale takes only a locale the system knows
// (ERROR_INVALID_PARAMETER otherwise).
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID Locale);

// The locale name of `Locale` into `lpName` (`cchName` characters); with
// cchName 0 only the length. Returns characters written or needed, the
// terminator included, or 0 with the reason in the last error.
int LCIDToLocaleName(LCID Locale, LPWSTR lpName, int cchName, DWORD dwFlags);

// One field of a locale (LOCALE_SNAME, LOCALE_SABBREVLANGNAME), with the
// size protocol of LCIDToLocaleName.
int GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData);
