/*
 * Loads ten numbered registry values into a vector of fixed length, reorders it in memory and
 * writes it back whole, so that a value's number is its rank by last use.
 */
#include "billing_recent_codes.h"

#include <windows.h>

#include <algorithm>

#include "common/registry_helpers.h"
#include "common/scoped_handle.h"

namespace velmora::client {
namespace {

constexpr char16_t kSectionKey[] = u"Software\\Velmora\\VelmoraClient\\LastBillingCodesUsed";

// Appends a single digit, so it serves indexes 0 to 9 only; a larger kRecentBillingCodes would
// need another way to form the name.
std::u16string keyName(size_t index) { return u"billingcode_" + std::u16string(1, u'0' + static_cast<char16_t>(index)); }

// All ten places, empty ones included.
std::vector<std::u16string> readAllPlaces() {
  std::vector<std::u16string> places;
  for (size_t i = 0; i < kRecentBillingCodes; ++i)
    places.push_back(regGetString(HKEY_CURRENT_USER, kSectionKey, keyName(i)));
  return places;
}

void writePlaces(const std::vector<std::u16string>& places) {
  ScopedKey key;
  if (regCreateKey(HKEY_CURRENT_USER, kSectionKey, KEY_ALL_ACCESS, key.receive()) != ERROR_SUCCESS) return;
  for (size_t i = 0; i < places.size(); ++i) regSetString(HKEY_CURRENT_USER, kSectionKey, keyName(i), places[i]);
}

}  // namespace

std::vector<std::u16string> readRecentBillingCodes() {
  std::vector<std::u16string> codes = readAllPlaces();
  codes.erase(std::find(codes.begin(), codes.end(), u""), codes.end());
  return codes;
}

void rememberBillingCode(const std::u16string& code) {
  std::vector<std::u16string> places = readAllPlaces();
  const auto found = std::find(places.begin(), places.end(), code);
  if (found == places.begin()) return;
  if (found != places.end()) {
    // With A, B, C stored and C remembered, the rotation gives C, A, B; places after the found one
    // keep their order.
    std::rotate(places.begin(), found, found + 1);
  } else {
    places.pop_back();
    places.insert(places.begin(), code);
  }
  writePlaces(places);
}

}  // namespace velmora::client
