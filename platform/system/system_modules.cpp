/*
 * Answers version queries for a fixed set of Windows system DLLs from the configured Windows
 * version, without opening a file. A name outside the set, or one in a folder other than the two
 * system folders, yields nullopt.
 */
#include <platform/system_modules.h>
#include <platform/system_settings.h>
#include <platform/text.h>

namespace platform {

std::optional<ModuleVersion> systemModuleVersion(std::u16string_view fileName) {
  const auto slash = fileName.find_last_of(u"\\/");
  if (slash != std::u16string_view::npos) {
    const auto folder = fileName.substr(0, slash);
    // A bare file name skips this check and is judged by the list alone.
    if (!equalsNoCase(folder, u"C:\\Windows\\System32") && !equalsNoCase(folder, u"C:\\Windows\\SysWOW64"))
      return std::nullopt;
    fileName = fileName.substr(slash + 1);
  }
  static constexpr std::u16string_view kModules[] = {u"kernel32.dll", u"ntdll.dll", u"user32.dll", u"advapi32.dll"};
  bool known = false;
  for (auto name : kModules) known = known || equalsNoCase(name, fileName);
  if (!known) return std::nullopt;
  const auto v = configuredWindowsVersion();
  ModuleVersion version;
  // Major goes in the high word and minor in the low one, so 6.3 gives 0x00060003. Build 9600
  // gives 0x25800000.
  version.fileVersionMS = version.productVersionMS = (v.major << 16) | (v.minor & 0xFFFF);
  version.fileVersionLS = version.productVersionLS = (v.build << 16);
  return version;
}

}  // namespace platform
