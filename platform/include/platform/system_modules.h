// The modules of Windows itself that no program here builds: their version
// is the version of the Windows the machine root reports, as on a real
// system where kernel32.dll carries the system's version. The version
// resource calls answer for these names from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

struct ModuleVersion {
  // As VS_FIXEDFILEINFO holds them: major << 16 | minor, build << 16 | revision.
  uint32_t fileVersionMS = 0, fileVersionLS = 0;
  uint32_t productVersionMS = 0, productVersionLS = 0;
};

// For "kernel32.dll", "ntdll.dll", "user32.dll" and "advapi32.dll" (a bare
// name or a path in the system folder, any case); nothing for other files.
std::optional<ModuleVersion> systemModuleVersion(std::u16string_view fileName);

}  // namespace platform
