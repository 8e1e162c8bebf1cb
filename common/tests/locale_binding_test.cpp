/*
 * Checks how "auto" or an empty locale name is replaced by the configured locale, using simulated
 * Windows versions and locale libraries placed in the machine's system folder. A test sets the
 * version with runOn, may link a library in with install, then calls resolve, which changes the
 * name in place. Version settings and linked libraries are shared machine state, so SetUp resets
 * the former and TearDown removes the latter.
 */
#include "common/locale_binding.h"

#include <platform/machine_root.h>
#include <platform/system_settings.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// locale6.dll comes with the stand-in, as with Windows; locale.dll is the
// product's, which a test puts into the machine's system folder when it
// wants the program to find it. A module in that folder goes before the
// stand-in's own.
class LocaleBinding : public ::testing::Test {
 protected:
  // The system locale and the user interface language differ on purpose, so a result shows which
  // of the two was read.
  void SetUp() override {
    std::ofstream(platform::stateFolder("system") / "locale") << "SystemLocale=de-DE\nUILanguage=ja-JP\n";
    runOn("10.0.19045", "0.0");
  }
  void TearDown() override {
    for (const char* name : {"locale.dll", "locale6.dll"}) fs::remove(systemFolder() / name);
  }

  static fs::path systemFolder() { return platform::machineRoot() / "drive_c" / "Windows" / "System32"; }
  // The old entry goes first because create_symlink throws when the name is already taken.
  static void install(const char* name, const char* builtFile) {
    fs::remove(systemFolder() / name);
    fs::create_symlink(builtFile, systemFolder() / name);
  }
  static void runOn(const char* version, const char* servicePack) {
    platform::setSystemSetting("version", version);
    platform::setSystemSetting("servicepack", servicePack);
  }

  // The six null pointers show that a caller may leave out the version details.
  static bool resolve(std::u16string& name, bool userInterfaceLanguage = false) {
    return common::resolveLocaleName(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, name,
                                     userInterfaceLanguage);
  }
};

TEST_F(LocaleBinding, AutoBecomesTheConfiguredLocale) {
  for (const char16_t* given : {u"auto", u"AUTO", u"Auto", u""}) {
    std::u16string name = given;
    EXPECT_TRUE(resolve(name));
    EXPECT_EQ(name, u"de-DE");
  }
  std::u16string name = u"auto";
  EXPECT_TRUE(resolve(name, true));
  EXPECT_EQ(name, u"ja-JP");
}

TEST_F(LocaleBinding, OtherNamesStayWithoutLoadingALibrary) {
  // On Windows XP without locale.dll a load would fail.
  runOn("5.1.2600", "2.0");
  // "autox" shows that the whole name is compared, not its beginning.
  for (const char16_t* given : {u"fr-FR", u"autox", u"x"}) {
    std::u16string name = given;
    EXPECT_TRUE(resolve(name));
    EXPECT_EQ(name, given);
  }
  // On the same machine "auto" does need the library, so the missing file now shows as false.
  std::u16string name = u"auto";
  EXPECT_FALSE(resolve(name));
}

TEST_F(LocaleBinding, TheLibraryFollowsTheWindowsVersion) {
  // The result and the name are separate answers: true with "auto" left in place means no library
  // serves that version, while false means the expected one could not be used.
  const struct {
    const char* version;
    const char* servicePack;
    bool withLocaleLibrary;
    bool result;
    const char16_t* name;
  } cases[] = {
      {"5.1.2600", "2.0", true, true, u"de-DE"},
      {"5.1.2600", "3.0", true, true, u"de-DE"},
      {"5.1.2600", "2.0", false, false, u"auto"},  // locale6.dll is not for it
      {"5.1.2600", "1.0", true, true, u"auto"},    // no library for it
      {"5.2.3790", "2.0", true, true, u"auto"},
      {"6.1.7601", "1.0", false, true, u"de-DE"},
      {"10.0.19045", "0.0", false, true, u"de-DE"},
  };
  for (const auto& c : cases) {
    // Rows share one fixture, so the locale.dll linked for the row before has to go, or a row
    // without it would still find it.
    TearDown();
    if (c.withLocaleLibrary) install("locale.dll", LOCALE_LIBRARY);
    runOn(c.version, c.servicePack);
    std::u16string name = u"auto";
    EXPECT_EQ(resolve(name), c.result) << c.version << " SP " << c.servicePack;
    EXPECT_EQ(name, c.name) << c.version << " SP " << c.servicePack;
  }
}

TEST_F(LocaleBinding, AFailedConversionKeepsTheName) {
  // locale.dll serves Windows XP only: on Windows 10 it answers -1.
  install("locale6.dll", LOCALE_LIBRARY);
  std::u16string name = u"auto";
  EXPECT_FALSE(resolve(name));
  EXPECT_EQ(name, u"auto");
}

TEST_F(LocaleBinding, ALibraryWithoutBothOrdinalsLeavesTheName) {
  // Nlsdl.dll has an ordinal 1 but no ordinal 2.
  install("locale6.dll", DOWNLEVEL_LIBRARY);
  std::u16string name = u"auto";
  EXPECT_TRUE(resolve(name));
  EXPECT_EQ(name, u"auto");
}

TEST_F(LocaleBinding, ReportsTheWindowsVersion) {
  platform::setSystemSetting("architecture", "x64");
  platform::setSystemSetting("producttype", "server");
  runOn("6.1.7601", "1.0");
  DWORD major = 0, minor = 0;
  // The minor number starts at 7 so that the 0 expected below proves it was written.
  WORD servicePackMajor = 0, servicePackMinor = 7, architecture = 0;
  BYTE productType = 0;
  // A name that needs no conversion still gets the version details filled in.
  std::u16string name = u"en-US";
  EXPECT_TRUE(common::resolveLocaleName(&major, &minor, &servicePackMajor, &servicePackMinor, &architecture,
                                        &productType, name, false));
  EXPECT_EQ(major, 6u);
  EXPECT_EQ(minor, 1u);
  EXPECT_EQ(servicePackMajor, 1);
  EXPECT_EQ(servicePackMinor, 0);
  EXPECT_EQ(architecture, PROCESSOR_ARCHITECTURE_AMD64);
  EXPECT_EQ(productType, VER_NT_SERVER);
}

}  // namespace
