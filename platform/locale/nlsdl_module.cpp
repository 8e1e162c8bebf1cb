// Nlsdl.dll: the downlevel locale-name conversion, over the stand-in's table.
#include <nlsdl.h>

#include <platform/module_exports.h>

// Passes everything through, so results, last error and size protocol are those of
// LCIDToLocaleName; sizes count UTF-16 units, not bytes as in locale6.dll.
extern "C" __attribute__((visibility("default"))) int DownlevelLCIDToLocaleName(LCID Locale, LPWSTR lpName,
                                                                                int cchName, DWORD dwFlags) {
  return LCIDToLocaleName(Locale, lpName, cchName, dwFlags);
}

MODULE_EXPORTS({1, "DownlevelLCIDToLocaleName", reinterpret_cast<const void*>(&DownlevelLCIDToLocaleName)});
