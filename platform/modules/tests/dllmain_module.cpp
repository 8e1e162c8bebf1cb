// A module with a DllMain that writes each call's reason to C:\dllmain.log
// and refuses the attach while C:\refuse-attach exists.
#include <libloaderapi.h>
#include <platform/paths.h>

#include <filesystem>
#include <fstream>

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  std::ofstream(*platform::hostPath(u"C:\\dllmain.log"), std::ios::app) << reason << "\n";
  return !std::filesystem::exists(*platform::hostPath(u"C:\\refuse-attach"));
}
