// The settings file holds lines "Key=Value"; blank lines and lines starting
// with '#' are ignored. Keys:
//   SystemLocale      the system locale (GetSystemDefaultLCID)
//   UserLocale        the user's locale (GetUserDefaultLCID); default: SystemLocale
//   SystemUILanguage  the system's UI language; default: SystemLocale
//   UILanguage        the user's UI language; default: UserLocale
// A value is a locale name ("de-DE") or an LCID in decimal or 0x-hex; a value
// the table does not know is ignored. Without a SystemLocale the language of
// the LANG environment variable ("de_DE.UTF-8") is taken, else en-US.
#include "locale_settings.h"

#include "lcid_table.h"

#include <winnls.h>

#include <platform/machine_root.h>
#include <platform/text.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace platform::locale {
namespace {

constexpr LCID kEnglishUnitedStates = 0x0409;

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::map<std::string, std::string> readSettings() {
  std::map<std::string, std::string> settings;
  std::ifstream in(stateFolder("system") / "locale");
  for (std::string line; std::getline(in, line);) {
    const auto equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    settings[trim(line.substr(0, equals))] = trim(line.substr(equals + 1));
  }
  return settings;
}

std::optional<LCID> parseNumber(const std::string& text) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  try {
    size_t used = 0;
    const unsigned long value = std::stoul(text, &used, 0);
    if (used != text.size() || value > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<LCID>(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A specific locale the table knows, by name or number.
std::optional<LCID> parseLocale(const std::string& text) {
  const auto lcid = parseNumber(text);
  if (!lcid) return findLocaleByName(toUtf16(text));
  const auto entry = findLocale(*lcid);
  if (!entry || *lcid == LOCALE_INVARIANT) return std::nullopt;
  return *lcid;
}

std::optional<LCID> setting(const std::map<std::string, std::string>& settings, const char* key) {
  const auto it = settings.find(key);
  return it == settings.end() ? std::nullopt : parseLocale(it->second);
}

// "de_DE.UTF-8@euro" gives de-DE; "C", "POSIX" and unknown languages nothing.
std::optional<LCID> localeFromLang() {
  const char* lang = std::getenv("LANG");
  if (!lang) return std::nullopt;
  std::string text(lang);
  text = text.substr(0, text.find_first_of(".@"));
  return findLocaleByName(toUtf16(text));
}

}  // namespace

ConfiguredLocales configuredLocales() {
  const auto settings = readSettings();
  const LCID system = setting(settings, "SystemLocale").value_or(localeFromLang().value_or(kEnglishUnitedStates));
  const LCID user = setting(settings, "UserLocale").value_or(system);
  return ConfiguredLocales{
      system,
      user,
      LANGIDFROMLCID(setting(settings, "SystemUILanguage").value_or(system)),
      LANGIDFROMLCID(setting(settings, "UILanguage").value_or(user)),
  };
}

}  // namespace platform::locale
