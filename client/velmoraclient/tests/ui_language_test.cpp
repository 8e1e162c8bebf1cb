// The user-interface language: which satellite is chosen, and the message
// codes worded through it.
#include <gtest/gtest.h>
#include <platform/machine_root.h>
#include <windows.h>

#include <fstream>

#include "client/velmoraclient/message_codes.h"
#include "client/velmoraclient/resource_strings.h"
#include "client/velmoraclient/ui_language.h"

namespace {

using velmora::client::CUiLanguage;
using velmora::client::loadResourceString;
using velmora::client::messageCodeToStringId;

// Works on either hive, so a test can set the machine's and the user's language apart. The value
// is a Windows language id stored as a DWORD of 4 bytes.
void setUiLanguage(HKEY hive, DWORD language) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(hive, u"SOFTWARE\\Velmora", 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, u"UILanguage", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&language), 4),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The Windows languages of this machine.
void configureLocales(const std::string& lines) {
  // Opening the stream empties the file, so each call replaces the earlier languages. The
  // temporary closes at the end of the statement, and the lines are on disk before a language is
  // loaded.
  std::ofstream(platform::stateFolder("system") / "locale") << lines;
}

TEST(UiLanguage, TheProgramKnowsItsOwnLanguage) {
  CUiLanguage language;
  // The Windows id of US English.
  EXPECT_EQ(language.programLanguage(), 0x0409);
}

// Windows and the machine setting both say French and only the user's says German, so the German
// texts below can come from nowhere else.
TEST(UiLanguage, TheUsersSettingWinsOverTheMachineAndWindows) {
  configureLocales("SystemLocale=fr-FR\nUILanguage=fr-FR\n");
  setUiLanguage(HKEY_LOCAL_MACHINE, 0x040C);
  setUiLanguage(HKEY_CURRENT_USER, 0x0407);
  CUiLanguage language;
  language.loadBestLanguage();
  ASSERT_NE(language.satellite(), nullptr);
  EXPECT_EQ(loadResourceString(199), u"Abbrechen");
  EXPECT_EQ(messageCodeToStringId(17), u"Anmeldung erfolgreich");
  // What the satellite does not word is not there at all.
  EXPECT_EQ(messageCodeToStringId(4), u"");
}

TEST(UiLanguage, ASublanguageFallsBackToItsPrimaryLanguage) {
  // The primary language is the low ten bits: 0x080C & 0x3FF = 0x0C, French. The remaining bits
  // give sublanguage 2, for which the general French satellite steps in.
  setUiLanguage(HKEY_CURRENT_USER, 0x080C);  // French (Belgium): no satellite of its own
  CUiLanguage language;
  language.loadBestLanguage();
  EXPECT_EQ(loadResourceString(199), u"Annuler");
}

// No UILanguage value is written to the registry here, so the Windows languages of each case
// decide. Every case ends with no satellite and the English text.
TEST(UiLanguage, WithoutASatelliteTheProgramsOwnStringsServe) {
  const struct {
    const char* name;
    std::string locales;
  } cases[] = {{"British English ends at the default sublanguage, the program's own", "UILanguage=en-GB\n"},
               {"the program's own language loads nothing", "UILanguage=en-US\n"},
               {"a language without a satellite moves on to the next candidates", "SystemLocale=es-ES\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configureLocales(c.locales);
    // A new object for each case, so nothing loaded for one carries over to the next.
    CUiLanguage language;
    language.loadBestLanguage();
    EXPECT_EQ(language.satellite(), nullptr);
    EXPECT_EQ(loadResourceString(199), u"Cancel");
  }
}

TEST(UiLanguage, TheSatelliteIsReleasedWithTheObject) {
  setUiLanguage(HKEY_CURRENT_USER, 0x0407);
  {
    // loadResourceString takes no language object: the satellite is shared by the whole program
    // while this one lives. Its destructor clears it, and the same call then yields the program's
    // own text.
    CUiLanguage language;
    language.loadBestLanguage();
    EXPECT_EQ(loadResourceString(199), u"Abbrechen");
  }
  EXPECT_EQ(velmora::client::resourceModule(), nullptr);
  EXPECT_EQ(loadResourceString(199), u"Cancel");
}

// Texts come back with their placeholders unfilled. Codes 0, 79 and 82 are known and have an empty
// text, which is not the same as an unknown code.
TEST(MessageCodes, CodesYieldTheirTextsOrNone) {
  const struct {
    int32_t code;
    const char16_t* text;
  } cases[] = {{0, u""},
               {79, u""},
               {82, u""},
               {3, u"%1%"},
               {33, u"Insufficient balance for user %1%\\%2%, please contact support."},
               {53, u"Your print job %1% was deleted. Printer with id %2% is no longer available.\n%3%"},
               {104, u"The billing code '%1%' or time is INVALID"},
               {105, u"The billing code '%1%' or time is INVALID"},
               {120, u"Velmora"}};
  for (const auto& c : cases) EXPECT_EQ(messageCodeToStringId(c.code), c.text) << c.code;
  // Gaps in the numbering, a number past 120 and negative ones have no entry and throw.
  for (const int32_t unknown : {1, 2, 29, 121, -1, -2})
    EXPECT_THROW(messageCodeToStringId(unknown), i18n::noLocalLanguageResourceFoundException) << unknown;
}

// Codes 104 and 105 read the same in English but differ in German, so they must keep separate
// string ids and cannot be merged.
TEST(MessageCodes, TwoCodesOfOneWordingAreTwoStrings) {
  setUiLanguage(HKEY_CURRENT_USER, 0x0407);
  CUiLanguage language;
  language.loadBestLanguage();
  EXPECT_NE(messageCodeToStringId(104), messageCodeToStringId(105));
}

TEST(MessageCodes, ServerTextsAreWordedInTheUsersLanguage) {
  trans::ServerText text;
  text.code = 18;
  // The arguments fill the placeholders in this order, the user first and the realm second.
  text.arguments.push_back(std::string("anna"));
  text.arguments.push_back(std::string("REALM"));
  // No language object exists yet, so the program's own English wording is used.
  EXPECT_EQ(velmora::client::formatServerText(text), u"anna@REALM successfully authenticated");
  setUiLanguage(HKEY_CURRENT_USER, 0x0407);
  CUiLanguage language;
  language.loadBestLanguage();
  // The same unchanged ServerText gives German once the satellite is loaded: the wording is looked
  // up by its code at each call.
  EXPECT_EQ(velmora::client::formatServerText(text), u"anna@REALM erfolgreich angemeldet");
}

}  // namespace
