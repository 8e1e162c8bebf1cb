// The language of the window programs' user texts. The program's own
// resources hold one language; each other language is a satellite resource
// library beside the program, named after the program with the language's
// three-letter abbreviation in place of its extension (velmoraclientDEU.dll
// beside velmoraclient.exe). At start the best language is chosen, in this
// order: UILanguage of the user, then of the machine, the user's and the
// system's UI language, the user's and the system's default language, and
// the program's own; each is tried as it is, as its primary language alone
// and with the primary language's default sublanguage. The chosen
// satellite becomes the resource module (resource_strings.h) until the
// object goes. Shared by the tray client and the printer search tool.
#pragma once

#include <windows.h>

#include <string>

namespace velmora::client {

// The first language of the file's \VarFileInfo\Translation, 0 without one.
LANGID getModuleLanguage(const std::u16string& filePath);
LANGID getUserUiLanguage();
LANGID getSystemUiLanguage();

class CUiLanguage {
 public:
  CUiLanguage();
  ~CUiLanguage();
  CUiLanguage(const CUiLanguage&) = delete;
  CUiLanguage& operator=(const CUiLanguage&) = delete;

  // Runs once, before any resource is loaded.
  void loadBestLanguage();

  LANGID programLanguage() const { return programLanguage_; }
  // The satellite in use; null while the program's own resources are.
  HMODULE satellite() const { return satellite_; }

 private:
  bool tryLanguage(LANGID candidate);
  bool loadSatelliteDll(LANGID candidate);
  void releaseSatellite();

  LANGID programLanguage_ = 0;
  LANGID candidate_ = 0;
  HMODULE satellite_ = nullptr;
  std::u16string programPath_;
};

}  // namespace velmora::client
