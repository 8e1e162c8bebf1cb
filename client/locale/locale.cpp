#include "locale_exports.h"

#include <nlsdl.h>
#include <platform/module_exports.h>

#include <algorithm>
#include <string>

namespace {

constexpr int kWritten = 0;
constexpr int kBufferTooSmall = 1;
constexpr int kNotSupported = -1;

bool versionMatches(const OSVERSIONINFOEXW& wanted, DWORD fields, BYTE condition) {
  OSVERSIONINFOEXW info = wanted;
  info.dwOSVersionInfoSize = sizeof info;
  DWORDLONG conditions = 0;
  for (const DWORD field : {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR})
    if (fields & field) conditions = VerSetConditionMask(conditions, field, condition);
  return VerifyVersionInfoW(&info, fields, conditions) != FALSE;
}

// Windows 5.1 (XP) with service pack 2 or later: the only system whose
// kernel lacks the conversion and that the downlevel module serves. Asked
// of VerifyVersionInfoW, which reports the service pack where the file
// version of the kernel does not. The version fields compare as one number
// under one condition, so the service pack is a question of its own.
bool isDownlevelSystem() {
  OSVERSIONINFOEXW xp{};
  xp.dwMajorVersion = 5;
  xp.dwMinorVersion = 1;
  OSVERSIONINFOEXW servicePack2{};
  servicePack2.wServicePackMajor = 2;
  return versionMatches(xp, VER_MAJORVERSION | VER_MINORVERSION, VER_EQUAL) &&
         versionMatches(servicePack2, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
}

// The name with the downlevel module: first its length (terminator
// included), then the name. An identifier without a name (length 0) is
// answered as unsupported, so callers never take an empty name for one.
int convert(LCID lcid, LPWSTR buffer, LPDWORD sizeInBytes) {
  if (sizeInBytes == nullptr) return kNotSupported;
  const int length = DownlevelLCIDToLocaleName(lcid, nullptr, 0, 0);
  std::u16string name(std::max(length, 0), u'\0');
  if (length <= 0 || DownlevelLCIDToLocaleName(lcid, name.data(), length, 0) != length) {
    *sizeInBytes = 0;
    return kNotSupported;
  }
  const DWORD needed = 2 * static_cast<DWORD>(length - 1) + 2;
  const bool fits = buffer != nullptr && *sizeInBytes >= needed;
  *sizeInBytes = needed;
  if (!fits) return kBufferTooSmall;
  std::copy(name.begin(), name.end(), buffer);
  return kWritten;
}

int localeName(bool useGivenLcid, LCID lcid, LPWSTR buffer, LPDWORD sizeInBytes) {
  if (!isDownlevelSystem()) {
    if (sizeInBytes != nullptr) *sizeInBytes = 0;
    return kNotSupported;
  }
  return convert(useGivenLcid ? lcid : GetSystemDefaultLCID(), buffer, sizeInBytes);
}

}  // namespace

// Nothing may leave a module boundary as an exception: any failure inside
// (memory, above all) is answered as unsupported.
extern "C" __attribute__((visibility("default"))) int WINAPI getLocale(LPWSTR buffer, LPDWORD sizeInBytes) {
  try {
    return localeName(false, 0, buffer, sizeInBytes);
  } catch (...) {
    return kNotSupported;
  }
}

extern "C" __attribute__((visibility("default"))) int WINAPI getLocaleByLCID(LCID lcid, LPWSTR buffer,
                                                                             LPDWORD sizeInBytes) {
  try {
    return localeName(true, lcid, buffer, sizeInBytes);
  } catch (...) {
    return kNotSupported;
  }
}

MODULE_EXPORTS({1, "getLocale", reinterpret_cast<const void*>(&getLocale)},
               {2, "getLocaleByLCID", reinterpret_cast<const void*>(&getLocaleByLCID)});
