// A module with a DllMain that writes each call's reason to C:\dllmain.log,
// refuses the attach while C:\refuse-attach exists, and holds
// sample_module.dll from its attach to its detach, loaded and freed inside
// DllMain as a monitor that wraps another one does.
#include <libloaderapi.h>
#include <platform/paths.h>

#include <filesystem>
#include <fstream>

namespace {
HMODULE held = nullptr;
}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  std::ofstream(*platform::hostPath(u"C:\\dllmain.log"), std::ios::app) << reason << "\n";
  if (reason == DLL_PROCESS_ATTACH) {
    if (std::filesystem::exists(*platform::hostPath(u"C:\\refuse-attach"))) return FALSE;
    held = LoadLibraryW(u"sample_module.dll");
    return held != nullptr;
  }
  if (reason == DLL_PROCESS_DETACH && held) FreeLibrary(held);
  return TRUE;
}
