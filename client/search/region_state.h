// Regions: the computer's place in the directory (its organisational units,
// from the directory service or a configured path), its match against the
// server's locations, and the region state that the search dialog and the
// region dialog share.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/trans/search_records.h"

namespace velmora::search {

// OUMatch, OURestrict and OULevelAbsolute of HKEY_LOCAL_MACHINE. Without
// OUMatch the other two count as 0.
struct DirectorySettings {
  DWORD ouMatch = 0, ouRestrict = 0, ouLevelAbsolute = 0;
};
DirectorySettings readDirectorySettings();

struct RegionState {
  int32_t chosenLocationId = 0;
  int32_t defaultLocationId = 0;
  std::u16string regionText{};
  std::u16string defaultRegionText{};
  bool allRegionsChosen = false;
  bool searchRestricted = false;
  std::vector<std::u16string> ouLevels{};   // top level first
  std::vector<std::u16string> chosenPath{};  // the last region chosen in the tree, top level first
};

std::u16string allRegionsText();
// No region: location 0 and "All regions", as chosen and as default.
void resetToAllRegions(RegionState& state);

// The organisational units of a distinguished name, top level first
// ("CN=PC1,OU=Floor2,OU=Building1,OU=Site1,DC=x" gives Site1, Building1,
// Floor2).
std::vector<std::u16string> splitOuLevels(std::u16string path);
// "\Site1\Building1" and "Site1/Building1".
std::u16string displayForm(const std::vector<std::u16string>& levels);
std::u16string serverForm(const std::vector<std::u16string>& levels);

// The configured OULocationString (the user's when the machine's says
// "HKCU" or "HKEY_CURRENT_USER"), else the directory service's name of the
// computer; empty when neither has one.
std::u16string getOuLocationString();

enum MatchResult { kMatchDone = 0, kMatchUnreachable = 1, kMatchRestricted = 2 };

// The location request that matches a path on a server: its result and
// reply (trans::CHUXCommClass::sendLocationRequest in mode 1).
struct LocationReply {
  int result = 0;
  std::vector<trans::LocationEntry> entries{};
  std::vector<int32_t> numbers{};
};
using LocationMatcher = std::function<LocationReply(const std::u16string& serverKey, const std::u16string& path)>;
// The real one: a command object for the server's configured address.
LocationReply requestLocationMatch(const std::u16string& serverKey, const std::u16string& path);

// What the server's reply makes of the region state.
MatchResult applyLocationMatch(RegionState& state, const DirectorySettings& settings, const LocationReply& reply);
MatchResult matchLocationOnServer(RegionState& state, const DirectorySettings& settings,
                                  const std::u16string& serverKey, const LocationMatcher& matcher);

// Shows the steps of the matching ("Looking up...", "Matching...").
using ProgressText = std::function<void(const std::u16string& text)>;
// Reads and splits the computer's path and matches it on the server. A
// computer without a path turns the directory settings off for the run.
MatchResult matchComputerLocation(RegionState& state, DirectorySettings& settings, const std::u16string& serverKey,
                                  const LocationMatcher& matcher, const ProgressText& progress);

// The restriction message: its caption and its text with code 11167.
struct RestrictionMessage {
  std::u16string caption, text;
};
RestrictionMessage restrictionMessage();

}  // namespace velmora::search
