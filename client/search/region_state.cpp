/*
 * Finds the server location that belongs to this computer's place in the directory and stores it
 * in a RegionState. A path from the registry or the directory service is split into levels,
 * limited by the settings, joined into the server's form and handed to a matcher, whose reply
 * becomes a location id and a region text. matchComputerLocation runs the whole chain, while
 * matchLocationOnServer starts from levels already in the state. The state is changed in place, so
 * the levels must be there before the server is asked.
 */
#include "region_state.h"

#include <iads.h>
#include <objbase.h>
#include <oleauto.h>

#include "client/search/resource_ids.h"
#include "client/search/search_texts.h"
#include "client/velmoraclient/resource_strings.h"
#include "common/config_store.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"

namespace velmora::search {
namespace {

constexpr char16_t kSettingsKey[] = u"SOFTWARE\\Velmora";

// With `leading`, Site1 and Building1 give "\Site1\Building1"; without it, "Site1/Building1". An
// empty list gives an empty text in both cases, with no lone separator.
std::u16string joined(const std::vector<std::u16string>& levels, char16_t separator, bool leading) {
  std::u16string text;
  for (size_t i = 0; i < levels.size(); ++i) {
    if (leading || i > 0) text += separator;
    text += levels[i];
  }
  return text;
}

// Returns an empty name when any step fails, which getOuLocationString passes on as "no path".
std::u16string directoryComputerName() {
  std::u16string name;
  const HRESULT initialised = CoInitialize(nullptr);
  IADsADSystemInfo* info = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ADSystemInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IADsADSystemInfo,
                                 reinterpret_cast<void**>(&info)))) {
    BSTR text = nullptr;
    if (SUCCEEDED(info->get_ComputerName(&text)) && text) name.assign(text, SysStringLen(text));
    SysFreeString(text);
    info->Release();
  }
  // CoInitialize also succeeds with S_FALSE on a thread that already has COM, and that call needs
  // its own CoUninitialize. After a failure such as RPC_E_CHANGED_MODE there is nothing to
  // balance. The object is released above because it must not outlive COM.
  if (SUCCEEDED(initialised)) CoUninitialize();
  return name;
}

// The user's value wins when not empty, then the machine's.
std::u16string userOverMachine(const char16_t* value) {
  std::u16string text = regGetString(HKEY_CURRENT_USER, kSettingsKey, value);
  if (text.empty()) text = regGetString(HKEY_LOCAL_MACHINE, kSettingsKey, value);
  return text;
}

}  // namespace

DirectorySettings readDirectorySettings() {
  DirectorySettings s;
  s.ouMatch = regGetDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"OUMatch");
  if (s.ouMatch == 0) return s;
  s.ouRestrict = regGetDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"OURestrict");
  s.ouLevelAbsolute = regGetDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"OULevelAbsolute");
  return s;
}

std::u16string allRegionsText() { return client::loadResourceString(ids::kStringAllRegions); }

// Only the ids and texts change; ouLevels, chosenPath and the two flags keep their values.
void resetToAllRegions(RegionState& state) {
  state.chosenLocationId = state.defaultLocationId = 0;
  state.regionText = state.defaultRegionText = allRegionsText();
}

std::vector<std::u16string> splitOuLevels(std::u16string path) {
  std::vector<std::u16string> levels;
  // A distinguished name lists the deepest unit first, so searching from the end yields the top
  // level first. Anything shorter than the three characters of "OU=" cannot hold a unit.
  while (path.size() > 2) {
    const size_t at = path.rfind(u"OU=");
    if (at == std::u16string::npos) break;
    const size_t start = at + 3;
    const size_t comma = path.find(u',', start);
    levels.push_back(path.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start));
    // Cutting at the unit just read lets the next search find the one before it, and ends the
    // loop. After Site1, "CN=PC1,OU=Floor2,OU=Building1," remains, whose last comma still closes
    // Building1.
    path.resize(at);
  }
  return levels;
}

std::u16string displayForm(const std::vector<std::u16string>& levels) { return joined(levels, u'\\', true); }
std::u16string serverForm(const std::vector<std::u16string>& levels) { return joined(levels, u'/', false); }

std::u16string getOuLocationString() {
  std::u16string path = regGetString(HKEY_LOCAL_MACHINE, kSettingsKey, u"OULocationString");
  if (path == u"HKCU" || path == u"HKEY_CURRENT_USER")
    path = regGetString(HKEY_CURRENT_USER, kSettingsKey, u"OULocationString");
  // The directory service is asked only when the registry gives nothing, including when the
  // machine's value points to an empty user value.
  return path.empty() ? directoryComputerName() : path;
}

LocationReply requestLocationMatch(const std::u16string& serverKey, const std::u16string& path) {
  LocationReply reply;
  try {
    trans::CHUXCommClass command(wideToUtf8(getServerIp(serverKey)), static_cast<uint16_t>(getServerPort(serverKey)));
    reply.result = command.sendLocationRequest(0, trans::kLocationMatchDirectory, path, reply.entries, reply.numbers);
  } catch (const std::exception&) {
    // applyLocationMatch turns this result into kMatchUnreachable, like any other request that is
    // not kDone.
    reply.result = trans::kFailed;  // an address that is no text
  }
  return reply;
}

MatchResult applyLocationMatch(RegionState& state, const DirectorySettings& settings, const LocationReply& reply) {
  if (reply.result != trans::kDone) {
    resetToAllRegions(state);
    return kMatchUnreachable;
  }
  // The count of numbers tells how many levels to keep. With Site1, Building1, Floor2 and two
  // numbers, ouRestrict 2 rejects the match and leaves the levels whole; otherwise Floor2 is
  // dropped from the state.
  if (reply.numbers.size() < state.ouLevels.size()) {
    if (settings.ouRestrict == 2) {
      resetToAllRegions(state);
      return kMatchRestricted;
    }
    state.ouLevels.resize(reply.numbers.size());
  }
  if (reply.entries.empty()) {
    resetToAllRegions(state);
    return settings.ouRestrict == 2 ? kMatchRestricted : kMatchDone;
  }
  state.chosenLocationId = state.defaultLocationId = reply.entries.front().id;
  // Built after the levels were shortened, so the text names only the levels kept,
  // "\Site1\Building1" in the example above.
  state.regionText = state.defaultRegionText = displayForm(state.ouLevels);
  return kMatchDone;
}

MatchResult matchLocationOnServer(RegionState& state, const DirectorySettings& settings,
                                  const std::u16string& serverKey, const LocationMatcher& matcher) {
  // Without levels, or with any ouMatch other than 1, the matcher is not called and the result is
  // still kMatchDone.
  if (settings.ouMatch != 1 || state.ouLevels.empty()) {
    resetToAllRegions(state);
    return kMatchDone;
  }
  return applyLocationMatch(state, settings, matcher(serverKey, serverForm(state.ouLevels)));
}

MatchResult matchComputerLocation(RegionState& state, DirectorySettings& settings, const std::u16string& serverKey,
                                  const LocationMatcher& matcher, const ProgressText& progress) {
  progress(client::loadResourceString(ids::kStringLookingUpLocation));
  // Levels are appended, so the state must arrive with empty ouLevels, or old levels would stand
  // before the new ones.
  for (auto& level : splitOuLevels(getOuLocationString())) state.ouLevels.push_back(std::move(level));
  if (state.ouLevels.empty()) {
    settings = DirectorySettings{};
    return kMatchDone;
  }
  // Keeps the top levels: a limit of 2 turns Site1, Building1, Floor2 into Site1, Building1. A
  // limit of 0 means none. The cut comes before the ouMatch test, so it applies even when no
  // server is asked.
  if (settings.ouLevelAbsolute != 0 && settings.ouLevelAbsolute < state.ouLevels.size())
    state.ouLevels.resize(settings.ouLevelAbsolute);
  if (settings.ouMatch == 0) return kMatchDone;
  progress(client::loadResourceString(ids::kStringMatchingLocation));
  return matchLocationOnServer(state, settings, serverKey, matcher);
}

// Caption and text fall back separately, so a configured caption can appear with the built-in
// text.
RestrictionMessage restrictionMessage() {
  std::u16string caption = userOverMachine(u"OURestrictFailureCaption");
  if (caption.empty()) caption = client::loadResourceString(ids::kStringRestrictionCaption);
  std::u16string text = userOverMachine(u"OURestrictFailureText");
  if (text.empty()) text = client::loadResourceString(ids::kStringRestrictionText);
  // The configured text goes in as it is, never as a format.
  return {caption, textWithErrorCode(text, ids::kStringRestrictionText)};
}

}  // namespace velmora::search
