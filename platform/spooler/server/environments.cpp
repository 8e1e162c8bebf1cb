/*
 * Looks environments up in a fixed table and builds driver folder paths from the row found. The
 * paths are plain Windows paths; nothing here creates the folders or checks that they exist.
 */
#include "environments.h"

#include <platform/text.h>

namespace platform::spooler {

std::optional<Environment> findEnvironment(const std::u16string& name) {
  static constexpr Environment kEnvironments[] = {
      {u"Windows x64", u"x64"},       {u"Windows NT x86", u"W32X86"}, {u"Windows 4.0", u"WIN40"},
      {u"Windows IA64", u"IA64"},     {u"Windows ARM64", u"ARM64"},
  };
  // The default is the first row, so the order of the table matters.
  if (name.empty()) return kEnvironments[0];
  for (const auto& e : kEnvironments)
    if (equalsNoCase(name, e.name)) return e;
  return std::nullopt;
}

std::u16string driverDirectory(const Environment& environment) {
  return std::u16string(u"C:\\Windows\\System32\\spool\\drivers\\") + environment.folder;
}

std::u16string driverVersionDirectory(const Environment& environment, unsigned version) {
  std::u16string folder = driverDirectory(environment) + u"\\";
  // The digits are ASCII, so each widens to one UTF-16 unit: x64 and version 3 give
  // ...\drivers\x64\3.
  for (char c : std::to_string(version)) folder += static_cast<char16_t>(c);
  return folder;
}

}  // namespace platform::spooler
