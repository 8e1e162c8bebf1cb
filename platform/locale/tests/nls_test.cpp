/*
 * Checks conversion of locale identifiers to names, locale information and the default-locale
 * functions against fixed tables of expected values. The tests run on the settings fixture, so
 * each starts with LANG unset. Those on names pass explicit identifiers, while those on configured
 * locales first write the settings file or LANG and then ask for the defaults. Some rewrite the
 * settings within one test and expect the new values at once, so an answer kept from an earlier
 * call would fail them.
 */
#include <windows.h>

#include "locale_settings_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
  LCID lcid;
  DWORD flags;
  const char16_t* name;
};

// The returned length counts the terminator, so one is taken off. The invariant locale returns 1
// and becomes an empty string, which stays distinct from the "<failed>" given for 0.
std::u16string nameOf(LCID lcid, DWORD flags = 0) {
  WCHAR buffer[LOCALE_NAME_MAX_LENGTH];
  const int length = LCIDToLocaleName(lcid, buffer, LOCALE_NAME_MAX_LENGTH, flags);
  return length > 0 ? std::u16string(buffer, length - 1) : u"<failed>";
}

class LcidNames : public LocaleSettingsTest {};

TEST_F(LcidNames, TableGivesWindowsNames) {
  const NameCase cases[] = {
      {0x0409, 0, u"en-US"},
      {0x0407, 0, u"de-DE"},
      {0x040C, 0, u"fr-FR"},
      {0x0411, 0, u"ja-JP"},
      {0x0804, 0, u"zh-CN"},
      {0x0C0A, 0, u"es-ES"},
      {0x040A, 0, u"es-ES_tradnl"},
      {0x0809, 0, u"en-GB"},
      {0x081A, 0, u"sr-Latn-CS"},
      {0x540A, 0, u"es-US"},
      // Alternate sort orders carry their own names.
      {MAKELCID(0x0407, 1), 0, u"de-DE_phoneb"},
      {MAKELCID(0x0804, 2), 0, u"zh-CN_stroke"},
      // The invariant locale has an empty name.
      {LOCALE_INVARIANT, 0, u""},
      // Neutrals: their default locale, or with the flag their own name.
      {0x0009, 0, u"en-US"},
      {0x0009, LOCALE_ALLOW_NEUTRAL_NAMES, u"en"},
      {0x0007, LOCALE_ALLOW_NEUTRAL_NAMES, u"de"},
      {0x0004, 0, u"zh-CN"},
      {0x0004, LOCALE_ALLOW_NEUTRAL_NAMES, u"zh-Hans"},
      {0x7C04, LOCALE_ALLOW_NEUTRAL_NAMES, u"zh-Hant"},
      {0x0014, LOCALE_ALLOW_NEUTRAL_NAMES, u"no"},
  };
  for (const auto& c : cases) EXPECT_EQ(nameOf(c.lcid, c.flags), c.name) << std::hex << c.lcid;
}

TEST_F(LcidNames, SizeProtocolCountsTheTerminator) {
  // A null buffer with size 0 asks for the size needed: five letters of "en-US" and the terminator
  // make 6.
  EXPECT_EQ(LCIDToLocaleName(0x0409, nullptr, 0, 0), 6);

  WCHAR exact[6];
  EXPECT_EQ(LCIDToLocaleName(0x0409, exact, 6, 0), 6);
  EXPECT_EQ(std::u16string(exact), u"en-US");

  // Five units hold the letters but not the terminator. The x fill shows that a failed call leaves
  // the buffer untouched instead of writing a cut name.
  WCHAR shortBuffer[5] = {u'x', u'x', u'x', u'x', u'x'};
  SetLastError(0);
  EXPECT_EQ(LCIDToLocaleName(0x0409, shortBuffer, 5, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::u16string(shortBuffer, 5), u"xxxxx");

  EXPECT_EQ(LCIDToLocaleName(LOCALE_INVARIANT, nullptr, 0, 0), 1);
}

TEST_F(LcidNames, BadArgumentsFailWithTheirCodes) {
  WCHAR buffer[LOCALE_NAME_MAX_LENGTH];
  // Each row spoils one argument and keeps the others valid, so the error can come from that
  // argument alone. A null buffer is wrong here because the size is not 0; with size 0 it would be
  // a size query.
  const struct {
    LCID lcid;
    LPWSTR buffer;
    int size;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {0x0499, buffer, LOCALE_NAME_MAX_LENGTH, 0, ERROR_INVALID_PARAMETER},          // no such locale
      {MAKELCID(0x0409, 5), buffer, LOCALE_NAME_MAX_LENGTH, 0, ERROR_INVALID_PARAMETER},  // no such sort
      {0x0409, nullptr, LOCALE_NAME_MAX_LENGTH, 0, ERROR_INVALID_PARAMETER},
      {0x0409, buffer, -1, 0, ERROR_INVALID_PARAMETER},
      {0x0409, buffer, LOCALE_NAME_MAX_LENGTH, 0x1, ERROR_INVALID_FLAGS},
  };
  for (const auto& c : cases) {
    // Cleared first, so that a code left by the previous row cannot pass for this one.
    SetLastError(0);
    EXPECT_EQ(LCIDToLocaleName(c.lcid, c.buffer, c.size, c.flags), 0) << std::hex << c.lcid;
    EXPECT_EQ(GetLastError(), c.error) << std::hex << c.lcid;
  }
}

TEST_F(LcidNames, LocaleInfoGivesNameAndAbbreviation) {
  // The neutral 0x0009 keeps its own name "en" for LOCALE_SNAME, though LCIDToLocaleName without
  // flags turns it into "en-US". Its abbreviation is still that of the default locale, ENU.
  const struct {
    LCID lcid;
    LCTYPE field;
    const char16_t* value;
  } cases[] = {
      {0x0409, LOCALE_SABBREVLANGNAME, u"ENU"},
      {0x0809, LOCALE_SABBREVLANGNAME, u"ENG"},
      {0x0407, LOCALE_SABBREVLANGNAME | LOCALE_NOUSEROVERRIDE, u"DEU"},
      {0x0804, LOCALE_SABBREVLANGNAME, u"CHS"},
      {0x0009, LOCALE_SABBREVLANGNAME, u"ENU"},
      {0x040C, LOCALE_SNAME, u"fr-FR"},
      {0x0009, LOCALE_SNAME, u"en"},
  };
  for (const auto& c : cases) {
    WCHAR buffer[16];
    const int length = GetLocaleInfoW(c.lcid, c.field, buffer, 16);
    // Must stop the test on failure: a length of 0 would make the string below start from a count
    // of -1.
    ASSERT_GT(length, 0) << std::hex << c.lcid;
    EXPECT_EQ(std::u16string(buffer, length - 1), c.value) << std::hex << c.lcid;
  }

  EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_SABBREVLANGNAME, nullptr, 0), 4);
  WCHAR small[3];
  // "ENU" needs 4 units with its terminator, so 3 is one too few. The error is not cleared between
  // these three calls, but each expects a different code from the one before, so a stale one would
  // show.
  EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_SABBREVLANGNAME, small, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(GetLocaleInfoW(0x0409, 0x7777, small, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  EXPECT_EQ(GetLocaleInfoW(0x0499, LOCALE_SNAME, small, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

class ConfiguredLocale : public LocaleSettingsTest {};

TEST_F(ConfiguredLocale, SettingsFileNamesEachLocale) {
  // Mixes the accepted spellings: a comment line, blanks around the equals sign, a lower-case name
  // with an underscore, a hexadecimal identifier and a decimal one (1033 is 0x0409).
  writeSettings(
      "# this machine\n"
      "SystemLocale = de-DE\n"
      "UserLocale=fr_fr\n"
      "UILanguage=0x0411\n"
      "SystemUILanguage=1033\n");
  EXPECT_EQ(GetSystemDefaultLCID(), 0x0407u);
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0407);
  EXPECT_EQ(GetUserDefaultLCID(), 0x040Cu);
  EXPECT_EQ(GetUserDefaultLangID(), 0x040C);
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0411);
  EXPECT_EQ(GetSystemDefaultUILanguage(), 0x0409);
  EXPECT_EQ(nameOf(LOCALE_SYSTEM_DEFAULT), u"de-DE");
  EXPECT_EQ(nameOf(LOCALE_USER_DEFAULT), u"fr-FR");
  // LOCALE_NEUTRAL is 0 and resolves to the user's locale, not the system's.
  EXPECT_EQ(nameOf(LOCALE_NEUTRAL), u"fr-FR");
}

TEST_F(ConfiguredLocale, OmittedLocalesFollowTheSystemLocale) {
  writeSettings("SystemLocale=ja-JP\n");
  EXPECT_EQ(GetUserDefaultLCID(), 0x0411u);
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0411);
  EXPECT_EQ(GetSystemDefaultUILanguage(), 0x0411);

  // With both locales given, the user's UI language follows UserLocale (0x0C0A) ahead of
  // SystemLocale (0x0411).
  writeSettings("SystemLocale=ja-JP\nUserLocale=es-ES\n");
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0C0A);
}

TEST_F(ConfiguredLocale, WithoutASettingLangDecidesElseEnglish) {
  // LANG is cut at the dot or at sign, so "fr_CA.UTF-8@euro" is read as fr-CA, 0x0C0C. An unknown
  // setting falls through to LANG, and an unknown LANG to 0x0409. 0x7F is the invariant locale,
  // which is not accepted as a system locale.
  const struct {
    const char* settings;
    const char* lang;
    LCID expected;
  } cases[] = {
      {"", "de_DE.UTF-8", 0x0407},
      {"", "pt_BR", 0x0416},
      {"", "fr_CA.UTF-8@euro", 0x0C0C},
      {"", "C", 0x0409},
      {"", "POSIX", 0x0409},
      {"", "xx_YY.UTF-8", 0x0409},
      {"", nullptr, 0x0409},
      // Values the table does not know are ignored, not guessed.
      {"SystemLocale=xx-YY\n", "de_DE.UTF-8", 0x0407},
      {"SystemLocale=0x7F\n", nullptr, 0x0409},
      {"SystemLocale=\n", nullptr, 0x0409},
  };
  for (const auto& c : cases) {
    writeSettings(c.settings);
    // LANG is set or removed for each row, since the fixture restores it only after the whole test
    // and the previous row's value would remain.
    if (c.lang) setLang(c.lang);
    else unsetenv("LANG");
    EXPECT_EQ(GetSystemDefaultLCID(), c.expected) << c.settings << " LANG=" << (c.lang ? c.lang : "(unset)");
  }
}

}  // namespace
