// The locale name "auto": resolved through the product's locale library,
// which the programs load by name at run time.
#pragma once

#include <windows.h>

#include <string>

namespace common {

// Fills the version outs (each may be null) with the running Windows' major
// and minor version, service pack, processor architecture and product type.
// When `localeName` is "auto" (any case) or empty, replaces it with the name
// of the system's locale, or with `userInterfaceLanguage` of the user's
// default UI language: through "locale.dll" on Windows 5.1 with service
// pack 2 or later, "locale6.dll" on Windows 6 and later. Any other name, and
// any other Windows version, leave the name as it is.
//
// False only when the library cannot be loaded or reports failure; a library
// without both entry points leaves the name unchanged. Never throws.
bool resolveLocaleName(DWORD* major, DWORD* minor, WORD* servicePackMajor, WORD* servicePackMinor,
                       WORD* processorArchitecture, BYTE* productType, std::u16string& localeName,
                       bool userInterfaceLanguage);

}  // namespace common
