// The computer's place in the directory and its match on the server: the
// splitting of distinguished names, the path forms, the settings'
// precedence and the decision table of the match.
#include <gtest/gtest.h>

#include <platform/system_settings.h>

#include "client/search/region_state.h"
#include "common/registry_helpers.h"

namespace {

using namespace velmora::search;
using Levels = std::vector<std::u16string>;

constexpr char16_t kRoot[] = u"SOFTWARE\\Velmora";

void setMachineText(const char16_t* name, const std::u16string& value, HKEY hive = HKEY_LOCAL_MACHINE) {
  HKEY key = nullptr;
  ASSERT_EQ(regCreateKey(hive, kRoot, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_TRUE(regSetString(hive, kRoot, name, value));
}

TEST(DirectoryPath, DistinguishedNamesSplitTopLevelFirst) {
  EXPECT_EQ(splitOuLevels(u"CN=PC1,OU=Floor2,OU=Building1,OU=Site1,DC=x"),
            (Levels{u"Site1", u"Building1", u"Floor2"}));
  EXPECT_EQ(splitOuLevels(u"CN=PC1,DC=example,DC=org"), Levels{});
  EXPECT_EQ(splitOuLevels(u"OU=Only"), Levels{u"Only"});
  EXPECT_EQ(splitOuLevels(u""), Levels{});
  EXPECT_EQ(displayForm({u"Site1", u"Building1"}), u"\\Site1\\Building1");
  EXPECT_EQ(serverForm({u"Site1", u"Building1"}), u"Site1/Building1");
  EXPECT_EQ(serverForm({u"Site1"}), u"Site1");
}

TEST(DirectoryPath, TheConfiguredPathWinsOverTheDirectoryAndMayNameTheUsersOne) {
  platform::setSystemSetting("directorycomputername", "CN=PC1,OU=FromDirectory,DC=x");
  EXPECT_EQ(getOuLocationString(), u"CN=PC1,OU=FromDirectory,DC=x");
  setMachineText(u"OULocationString", u"OU=Machine");
  EXPECT_EQ(getOuLocationString(), u"OU=Machine");
  setMachineText(u"OULocationString", u"HKCU");
  EXPECT_EQ(getOuLocationString(), u"CN=PC1,OU=FromDirectory,DC=x");  // an empty user value
  setMachineText(u"OULocationString", u"OU=User", HKEY_CURRENT_USER);
  EXPECT_EQ(getOuLocationString(), u"OU=User");
  setMachineText(u"OULocationString", u"hkcu");  // the exact word only
  EXPECT_EQ(getOuLocationString(), u"hkcu");
}

LocationMatcher answering(LocationReply reply, std::u16string* asked = nullptr) {
  return [reply, asked](const std::u16string&, const std::u16string& path) {
    if (asked) *asked = path;
    return reply;
  };
}

TEST(DirectoryMatch, TheServersReplyDecidesTheDefaultRegion) {
  const LocationReply twoOfThree{.entries = {{.name = u"Building1", .id = 77}}, .numbers = {10, 77}};
  struct Case {
    const char* what;
    DWORD restrict;
    LocationReply reply;
    MatchResult result;
    int32_t location;
    std::u16string text;
  } cases[] = {
      {"a full match", 0, {.entries = {{.name = u"Floor2", .id = 5}}, .numbers = {1, 2, 5}}, kMatchDone, 5,
       u"\\Site1\\Building1\\Floor2"},
      {"two of three levels, restrict 1", 1, twoOfThree, kMatchDone, 77, u"\\Site1\\Building1"},
      {"two of three levels, restrict 2", 2, twoOfThree, kMatchRestricted, 0, u"All regions"},
      {"no entry", 0, {.numbers = {1, 2, 3}}, kMatchDone, 0, u"All regions"},
      {"no entry, restrict 2", 2, {.numbers = {1, 2, 3}}, kMatchRestricted, 0, u"All regions"},
      {"no server", 1, {.result = 2}, kMatchUnreachable, 0, u"All regions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegionState state{.ouLevels = {u"Site1", u"Building1", u"Floor2"}};
    std::u16string asked;
    const DirectorySettings settings{.ouMatch = 1, .ouRestrict = c.restrict};
    EXPECT_EQ(matchLocationOnServer(state, settings, u"DefaultServer", answering(c.reply, &asked)), c.result);
    EXPECT_EQ(asked, u"Site1/Building1/Floor2");
    EXPECT_EQ(state.chosenLocationId, c.location);
    EXPECT_EQ(state.defaultLocationId, c.location);
    EXPECT_EQ(state.regionText, c.text);
    EXPECT_EQ(state.defaultRegionText, c.text);
  }
}

TEST(DirectoryMatch, LevelsAreCutFromTheTopAndAComputerWithoutThemTurnsTheSettingsOff) {
  platform::setSystemSetting("directorycomputername", "CN=PC,OU=D,OU=C,OU=B,OU=A,DC=x");
  const LocationReply all{.entries = {{.name = u"x", .id = 9}}, .numbers = {1, 2, 3, 4}};
  const std::pair<DWORD, Levels> cuts[] = {{2, {u"A", u"B"}}, {5, {u"A", u"B", u"C", u"D"}}, {0, {u"A", u"B", u"C", u"D"}}};
  for (const auto& [levelAbsolute, expected] : cuts) {
    RegionState state;
    DirectorySettings settings{.ouMatch = 1, .ouLevelAbsolute = levelAbsolute};
    std::vector<std::u16string> steps;
    EXPECT_EQ(matchComputerLocation(state, settings, u"s", answering(all),
                                    [&](const std::u16string& text) { steps.push_back(text); }),
              kMatchDone);
    EXPECT_EQ(state.ouLevels, expected) << levelAbsolute;
    EXPECT_EQ(steps, (Levels{u"Looking up computer location in AD...", u"Matching computer location in AD..."}));
  }

  platform::setSystemSetting("directorycomputername", "CN=PC,DC=x");
  RegionState state;
  DirectorySettings settings{.ouMatch = 1, .ouRestrict = 2, .ouLevelAbsolute = 1};
  bool asked = false;
  EXPECT_EQ(matchComputerLocation(state, settings, u"s",
                                  [&](const std::u16string&, const std::u16string&) {
                                    asked = true;
                                    return all;
                                  },
                                  [](const std::u16string&) {}),
            kMatchDone);
  EXPECT_FALSE(asked);
  EXPECT_EQ(std::make_tuple(settings.ouMatch, settings.ouRestrict, settings.ouLevelAbsolute),
            std::make_tuple(DWORD{0}, DWORD{0}, DWORD{0}));
}

TEST(DirectoryMatch, TheRestrictionMessageTakesTheConfiguredTextLiterally) {
  RestrictionMessage message = restrictionMessage();
  EXPECT_EQ(message.caption, u"VelmoraSearch");
  EXPECT_EQ(message.text.substr(0, 26), u"Configuration error. Unabl");
  EXPECT_TRUE(message.text.ends_with(u"(Error code: 11167)") || message.text.size() == 255);

  setMachineText(u"OURestrictFailureText", u"Machine %s text");
  setMachineText(u"OURestrictFailureCaption", u"Machine caption");
  message = restrictionMessage();
  EXPECT_EQ(message.text, u"Machine %s text\n(Error code: 11167)");
  EXPECT_EQ(message.caption, u"Machine caption");
  setMachineText(u"OURestrictFailureText", u"User text", HKEY_CURRENT_USER);
  EXPECT_EQ(restrictionMessage().text, u"User text\n(Error code: 11167)");
}

}  // namespace
