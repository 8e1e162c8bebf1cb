/*
 * Turns a language id into the name of a satellite library and makes that library the source of
 * the resources. loadBestLanguage walks the candidates, tryLanguage widens a candidate to related
 * ids, and loadSatelliteDll settles one id; the first success ends the search. If none succeeds,
 * no satellite is set and the program's own resources stay in use. The program's path, read at
 * construction, serves both to find the program's own language and to build the satellite's name.
 */
#include "ui_language.h"

#include <vector>

#include "common/registry_helpers.h"
#include "resource_strings.h"

namespace velmora::client {
namespace {

constexpr char16_t kSettingsKey[] = u"SOFTWARE\\Velmora";
// A LANGID holds the primary language in its low ten bits and the sublanguage above them, so 0x400
// is sublanguage 1.
constexpr LANGID kPrimaryMask = 0x3FF;
constexpr LANGID kDefaultSublanguage = 0x400;

std::u16string programPath() {
  std::u16string path(MAX_PATH, u'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), MAX_PATH);
  // A result of MAX_PATH means the path was cut off; it becomes an empty path, not a wrong one.
  path.resize(length < MAX_PATH ? length : 0);
  return path;
}

// The program's path with the abbreviation and ".dll" in place of its
// extension.
std::u16string satellitePath(const std::u16string& program, const std::u16string& abbreviation) {
  const size_t dot = program.find_last_of(u'.');
  const size_t slash = program.find_last_of(u"\\/");
  // A dot before the last slash belongs to a folder: "C:\\app.d\\client" has no extension and is
  // kept whole.
  const bool hasExtension = dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash);
  return (hasExtension ? program.substr(0, dot) : program) + abbreviation + u".dll";
}

}  // namespace

LANGID getModuleLanguage(const std::u16string& filePath) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(filePath.c_str(), &handle);
  if (size == 0) return 0;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(filePath.c_str(), handle, size, block.data())) return 0;
  void* translation = nullptr;
  UINT length = 0;
  // One translation entry is two WORDs, language then code page, hence the minimum of 4 bytes.
  if (!VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &translation, &length) || length < 4) return 0;
  return static_cast<const WORD*>(translation)[0];
}

// The stand-in always has both calls; on Windows they are looked up by name
// because the oldest systems lacked them.
LANGID getUserUiLanguage() { return GetUserDefaultUILanguage(); }
LANGID getSystemUiLanguage() { return GetSystemDefaultUILanguage(); }

// The language is set in the body because programPath_ is declared after programLanguage_ and so
// is initialised later.
CUiLanguage::CUiLanguage() : programPath_(programPath()) { programLanguage_ = getModuleLanguage(programPath_); }

CUiLanguage::~CUiLanguage() { releaseSatellite(); }

void CUiLanguage::loadBestLanguage() {
  const LANGID candidates[] = {
      static_cast<LANGID>(regGetDword(HKEY_CURRENT_USER, kSettingsKey, u"UILanguage")),
      static_cast<LANGID>(regGetDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"UILanguage")),
      getUserUiLanguage(),
      getSystemUiLanguage(),
      GetUserDefaultLangID(),
      GetSystemDefaultLangID(),
      programLanguage_,
  };
  for (const LANGID candidate : candidates)
    if (tryLanguage(candidate)) return;
}

// For 0x0C07 this tries 0x0C07, then 0x0007, then 0x0407. An id of 0 stands for no setting and is
// skipped.
bool CUiLanguage::tryLanguage(LANGID candidate) {
  if (candidate == 0) return false;
  if (loadSatelliteDll(candidate)) return true;
  const LANGID primary = candidate & kPrimaryMask;
  // An id below 1024 has no sublanguage bits, so it equals its primary language and was just
  // tried.
  if (candidate >= 1024 && loadSatelliteDll(primary)) return true;
  // With the default sublanguage already present, as in 0x0407, the last step would repeat the
  // first.
  if ((candidate & ~kPrimaryMask) == kDefaultSublanguage) return false;
  return loadSatelliteDll(primary | kDefaultSublanguage);
}

bool CUiLanguage::loadSatelliteDll(LANGID candidate) {
  candidate_ = candidate;
  // The program's own language needs no library; dropping any satellite brings its built-in
  // resources back.
  if (candidate == programLanguage_) {
    releaseSatellite();
    return true;
  }
  char16_t abbreviation[4] = {};
  if (GetLocaleInfoW(MAKELCID(candidate, SORT_DEFAULT), LOCALE_SABBREVLANGNAME, abbreviation, 4) == 0) return false;
  HMODULE library = LoadLibraryW(satellitePath(programPath_, abbreviation).c_str());
  if (!library) return false;
  // The old satellite goes only after the new one has loaded, so a failed load changes nothing.
  // Releasing also clears the resource module, so the new one must be set afterwards.
  releaseSatellite();
  satellite_ = library;
  setResourceModule(library);
  return true;
}

void CUiLanguage::releaseSatellite() {
  if (!satellite_) return;
  // The resource module is cleared first, so that no lookup reaches a library already freed.
  setResourceModule(nullptr);
  FreeLibrary(satellite_);
  satellite_ = nullptr;
}

}  // namespace velmora::client
