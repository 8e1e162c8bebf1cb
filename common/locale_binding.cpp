/*
 * Reports the running Windows' version numbers and replaces an empty or "auto" locale name with
 * the one a helper library returns. The version is read first because it also decides which
 * library is loaded; any other name ends the call before a library is touched. The library stays
 * loaded for one lookup only, and the name is copied into the caller's string before the module is
 * freed.
 */
#include "common/locale_binding.h"

#include "common/os_version.h"

#include <algorithm>

namespace common {
namespace {

// The callers' buffer: 1024 bytes.
constexpr DWORD kNameBufferBytes = 1024;
constexpr WORD kGetLocaleOrdinal = 1;
constexpr WORD kGetLocaleByLcidOrdinal = 2;

using GetLocaleFunction = int WINAPI(LPWSTR buffer, LPDWORD sizeInBytes);
using GetLocaleByLcidFunction = int WINAPI(LCID lcid, LPWSTR buffer, LPDWORD sizeInBytes);

struct OsVersion {
  DWORD major = 0;
  DWORD minor = 0;
  WORD servicePackMajor = 0;
  WORD servicePackMinor = 0;
  WORD processorArchitecture = 0;
  BYTE productType = 0;
};

OsVersion readOsVersion() {
  OsVersion version;
  getOsVersion(&version.major, &version.minor, &version.servicePackMajor, &version.servicePackMinor,
               &version.processorArchitecture, &version.productType);
  return version;
}

template <typename T>
void store(T* out, T value) {
  if (out) *out = value;
}

// Folds only A to Z, so the result does not depend on the process locale. The sizes are compared
// first because this form of std::equal reads as many characters of the second range as the first
// one has.
bool isAuto(const std::u16string& name) {
  constexpr std::u16string_view kAuto = u"auto";
  return name.size() == kAuto.size() &&
         std::equal(name.begin(), name.end(), kAuto.begin(), [](char16_t a, char16_t b) {
           return (a >= u'A' && a <= u'Z' ? a + (u'a' - u'A') : a) == b;
         });
}

// The module that converts on this Windows, or null for none.
const char16_t* localeLibraryFor(const OsVersion& version) {
  // Version 5.1 with service pack 1, and 5.2 with any service pack, match neither test and get
  // null, which the caller treats as success.
  if (version.major == 5 && version.minor == 1 && version.servicePackMajor >= 2) return u"locale.dll";
  if (version.major >= 6) return u"locale6.dll";
  return nullptr;
}

// A loaded module, freed when it goes.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char16_t* name) : module_(LoadLibraryW(name)) {}
  ~LoadedLibrary() {
    if (module_) FreeLibrary(module_);
  }
  // A copy would free the same module a second time.
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool loaded() const { return module_ != nullptr; }

  template <typename Function>
  Function* byOrdinal(WORD ordinal) const {
    // Through void (*)(), which stands for any function type.
    const FARPROC address = GetProcAddress(module_, MAKEINTRESOURCEA(ordinal));
    return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(address));
  }

 private:
  HMODULE module_;
};

bool resolveThroughLibrary(const char16_t* libraryName, std::u16string& localeName, bool userInterfaceLanguage) {
  const LoadedLibrary library(libraryName);
  if (!library.loaded()) return false;
  auto* getLocale = library.byOrdinal<GetLocaleFunction>(kGetLocaleOrdinal);
  auto* getLocaleByLcid = library.byOrdinal<GetLocaleByLcidFunction>(kGetLocaleByLcidOrdinal);
  if (!getLocale || !getLocaleByLcid) return true;

  WCHAR buffer[kNameBufferBytes / sizeof(WCHAR)] = {};
  // The size is passed in bytes, not characters: 1024 bytes are 512 characters of two bytes each.
  DWORD size = kNameBufferBytes;
  const int status = userInterfaceLanguage ? getLocaleByLcid(GetUserDefaultUILanguage(), buffer, &size)
                                           : getLocale(buffer, &size);
  // Any nonzero status is a failure; leaving before the assignment keeps the caller's name as it
  // was.
  if (status != 0) return false;
  // The name ends at its terminator, and never beyond the buffer.
  const auto end = std::find(std::begin(buffer), std::end(buffer), u'\0');
  localeName.assign(std::begin(buffer), end);
  return true;
}

}  // namespace

bool resolveLocaleName(DWORD* major, DWORD* minor, WORD* servicePackMajor, WORD* servicePackMinor,
                       WORD* processorArchitecture, BYTE* productType, std::u16string& localeName,
                       bool userInterfaceLanguage) {
  try {
    const OsVersion version = readOsVersion();
    // The outs are stored before the name is looked at, so they hold the version even when the
    // lookup then fails.
    store(major, version.major);
    store(minor, version.minor);
    store(servicePackMajor, version.servicePackMajor);
    store(servicePackMinor, version.servicePackMinor);
    store(processorArchitecture, version.processorArchitecture);
    store(productType, version.productType);

    if (!localeName.empty() && !isAuto(localeName)) return true;
    const char16_t* libraryName = localeLibraryFor(version);
    if (!libraryName) return true;
    return resolveThroughLibrary(libraryName, localeName, userInterfaceLanguage);
  } catch (...) {
    return false;
  }
}

}  // namespace common
