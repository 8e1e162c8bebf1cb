// Small helpers shared by the security tests.
#pragma once

#include <platform/machine_root.h>
#include <platform/sid.h>
#include <platform/system_settings.h>
#include <platform/text.h>

#include <sddl.h>
#include <winbase.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace securitytest {

struct LocalDeleter {
  void operator()(void* block) const { LocalFree(block); }
};
template <typename T>
using LocalPtr = std::unique_ptr<T, LocalDeleter>;

inline std::u16string sidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return u"<invalid>";
  LocalPtr<WCHAR> owned(text);
  return text;
}

inline std::u16string sidText(const platform::Sid& sid) { return sid.toString(); }

// Replaces the machine root's security settings (see security_internal.h).
// A computername line is the system's setting (system_settings.h) and goes
// there.
inline void writeSecuritySettings(const std::string& text) {
  std::string security;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("computername=", 0) == 0) platform::setSystemSetting("computername", line.substr(13));
    else security += line + "\n";
  }
  std::ofstream(platform::stateFolder("security") / "security.conf", std::ios::trunc) << security;
}

}  // namespace securitytest
