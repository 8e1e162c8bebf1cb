// locale6.dll over LCIDToLocaleName, which every version the stand-in reports
// has; only the programs' own choice of module depends on the version.
#include <locale6.h>

#include <platform/module_exports.h>

#include <algorithm>
#include <string>

namespace {

// Fetches the name into a local string first, so the caller's buffer stays untouched unless the
// status is 0. Status 1 reports the size needed, -1 that there is no name or no size pointer.
int nameOf(LCID lcid, LPWSTR buffer, LPDWORD sizeInBytes) {
  if (sizeInBytes == nullptr) return -1;
  const int length = LCIDToLocaleName(lcid, nullptr, 0, 0);
  std::u16string name(length > 0 ? length : 0, u'\0');
  // Default LCIDs are resolved afresh in both calls, so the lengths can differ if the settings
  // change in between.
  if (length <= 0 || LCIDToLocaleName(lcid, name.data(), length, 0) != length) {
    *sizeInBytes = 0;
    return -1;
  }
  const DWORD needed = static_cast<DWORD>(length) * sizeof(WCHAR);
  // Must be settled before the caller's size is overwritten with the need, 12 bytes for "ja-JP".
  const bool fits = buffer != nullptr && *sizeInBytes >= needed;
  *sizeInBytes = needed;
  if (!fits) return 1;
  std::copy(name.begin(), name.end(), buffer);
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int getLocale(LPWSTR buffer, LPDWORD sizeInBytes) {
  return nameOf(GetSystemDefaultLCID(), buffer, sizeInBytes);
}

extern "C" __attribute__((visibility("default"))) int getLocaleByLCID(LCID lcid, LPWSTR buffer,
                                                                      LPDWORD sizeInBytes) {
  return nameOf(lcid, buffer, sizeInBytes);
}

MODULE_EXPORTS({1, "getLocale", reinterpret_cast<const void*>(&getLocale)},
               {2, "getLocaleByLCID", reinterpret_cast<const void*>(&getLocaleByLCID)});
