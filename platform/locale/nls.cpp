/*
 * Answers the Windows national-language calls for default locales, locale names and language
 * abbreviations. Conversions replace a default LCID by the configured one, look for a specific
 * locale, then for a neutral one, and copy the text out under one shared size protocol. Settings
 * are read afresh on demand; the only state kept here is each thread's own locale, which the
 * conversions do not consult.
 */
#include <winnls.h>

#include <errhandlingapi.h>
#include <winerror.h>

#include "lcid_table.h"
#include "locale_settings.h"

#include <algorithm>
#include <optional>
#include <string_view>

using platform::locale::configuredLocales;
using platform::locale::findLocale;
using platform::locale::findNeutral;

namespace {

// The two LCIDs that stand for a configured locale.
LCID resolveDefault(LCID lcid) {
  if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_NEUTRAL) return configuredLocales().userLocale;
  if (lcid == LOCALE_SYSTEM_DEFAULT) return configuredLocales().systemLocale;
  return lcid;
}

struct Resolved {
  std::u16string_view name;
  std::u16string_view abbreviation;
};

// Specific locales are tried first, so allowNeutral matters only for neutral LCIDs: 0x0007 gives
// "de" with it and "de-DE" without, and "DEU" either way.
std::optional<Resolved> resolve(LCID lcid, bool allowNeutral) {
  lcid = resolveDefault(lcid);
  if (const auto entry = findLocale(lcid)) return Resolved{entry->name, entry->abbreviation};
  const auto neutral = findNeutral(lcid);
  if (!neutral) return std::nullopt;
  // Holds a value because findNeutral returns only default locales that have a row; a neutral
  // added to its list must keep to that.
  const auto specific = findLocale(neutral->defaultLocale);
  return Resolved{allowNeutral ? neutral->name : specific->name, specific->abbreviation};
}

// The size protocol of the national-language calls: with no room asked for,
// the length the text needs (terminator included); else the text and its
// length, or 0 with ERROR_INSUFFICIENT_BUFFER when it does not fit.
int copyOut(std::u16string_view text, LPWSTR buffer, int capacity) {
  const int needed = static_cast<int>(text.size()) + 1;
  if (capacity == 0) return needed;
  if (capacity < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = u'\0';
  return needed;
}

// A null buffer is accepted only for a size query. Negative capacities stop here, before copyOut.
bool validBuffer(LPCWSTR buffer, int capacity) { return capacity == 0 || (capacity > 0 && buffer != nullptr); }

}  // namespace

LCID GetSystemDefaultLCID() { return configuredLocales().systemLocale; }
LCID GetUserDefaultLCID() { return configuredLocales().userLocale; }
LANGID GetSystemDefaultLangID() { return LANGIDFROMLCID(GetSystemDefaultLCID()); }
LANGID GetUserDefaultLangID() { return LANGIDFROMLCID(GetUserDefaultLCID()); }
LANGID GetSystemDefaultUILanguage() { return configuredLocales().systemUILanguage; }
LANGID GetUserDefaultUILanguage() { return configuredLocales().userUILanguage; }

namespace {
thread_local std::optional<LCID> t_threadLocale;
}

LCID GetThreadLocale() { return t_threadLocale.value_or(GetUserDefaultLCID()); }

BOOL SetThreadLocale(LCID Locale) {
  // A neutral such as 0x0007 has no row and is refused; the thread's earlier choice then stays.
  if (!findLocale(Locale)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  t_threadLocale = Locale;
  return TRUE;
}

int LCIDToLocaleName(LCID Locale, LPWSTR lpName, int cchName, DWORD dwFlags) {
  if ((dwFlags & ~static_cast<DWORD>(LOCALE_ALLOW_NEUTRAL_NAMES)) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const auto resolved = resolve(Locale, (dwFlags & LOCALE_ALLOW_NEUTRAL_NAMES) != 0);
  if (!resolved || !validBuffer(lpName, cchName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return copyOut(resolved->name, lpName, cchName);
}

int GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData) {
  const LCTYPE field = LCType & ~static_cast<LCTYPE>(LOCALE_NOUSEROVERRIDE);
  if (field != LOCALE_SNAME && field != LOCALE_SABBREVLANGNAME) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // Neutral names are allowed without a flag here, unlike in LCIDToLocaleName.
  const auto resolved = resolve(Locale, true);
  if (!resolved || !validBuffer(lpLCData, cchData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return copyOut(field == LOCALE_SNAME ? resolved->name : resolved->abbreviation, lpLCData, cchData);
}
