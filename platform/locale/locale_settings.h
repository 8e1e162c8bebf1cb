// The locales this machine is configured with, read from the file
// <state>/system/locale (see locale_settings.cpp for its form).
#pragma once

#include <wintypes.h>

namespace platform::locale {

struct ConfiguredLocales {
  LCID systemLocale;
  LCID userLocale;
  LANGID systemUILanguage;
  LANGID userUILanguage;
};

// Read at every call, so a change of the file shows at once.
ConfiguredLocales configuredLocales();

}  // namespace platform::locale
