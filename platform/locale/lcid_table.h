// The stand-in's table of Windows locales: LCID, locale name and the
// three-letter language abbreviation Windows gives each.
#pragma once

#include <wintypes.h>

#include <optional>
#include <string_view>

namespace platform::locale {

struct LocaleEntry {
  LCID lcid;
  std::u16string_view name;
  std::u16string_view abbreviation;
};

// The entry of a specific locale, an alternate sort order or the invariant
// locale; nullopt for LCIDs the table does not hold.
std::optional<LocaleEntry> findLocale(LCID lcid);

// A neutral LCID (a primary language alone, or one of the script neutrals
// such as zh-Hans): its neutral name and the locale it stands for.
struct NeutralEntry {
  LCID lcid;
  std::u16string_view name;
  LCID defaultLocale;
};
std::optional<NeutralEntry> findNeutral(LCID lcid);

// The LCID of a specific locale name, compared without case; "-" and "_"
// between the parts are the same, so "de_DE" finds "de-DE".
std::optional<LCID> findLocaleByName(std::u16string_view name);

}  // namespace platform::locale
