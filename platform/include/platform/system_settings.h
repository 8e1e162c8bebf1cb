// The machine root's description of its Windows computer, kept in the file
// <root>/state/system/system.conf: one "name=value" a line, "#" starts a
// comment, a missing file or name gives the default.
//
//   version=10.0.19045          major.minor.build        (default 10.0.19045)
//   servicepack=0.0             major.minor              (default 0.0)
//   csdversion=Service Pack 3   service-pack text        (default empty)
//   producttype=workstation     workstation, domaincontroller, server or 1-3
//   suitemask=0x100             VER_SUITE_* bits         (default 0x100)
//   architecture=x64            x86, x64, ia64, arm64 or PROCESSOR_ARCHITECTURE_*
//   computername=NAME           NetBIOS name             (default: the host name)
//   dnsdomain=example.org       DNS domain               (default: empty)
//   tempfolder=C:\Temp          what GetTempPathW gives  (default C:\Windows\Temp)
//   directorycomputername=CN=PC1,OU=Floor2,DC=example,DC=org
//                                the computer's distinguished name in the
//                                directory (ADSystemInfo); none: no domain
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct WindowsVersion {
  uint32_t major = 10;
  uint32_t minor = 0;
  uint32_t build = 19045;
  uint16_t servicePackMajor = 0;
  uint16_t servicePackMinor = 0;
  std::u16string csdVersion;
  uint8_t productType = 1;  // VER_NT_WORKSTATION
  uint16_t suiteMask = 0x100;
  uint16_t architecture = 9;  // PROCESSOR_ARCHITECTURE_AMD64
};

// Read at each call, so that a test may change the machine while it runs.
WindowsVersion configuredWindowsVersion();

// One setting's text, empty when it is not set.
std::string systemSetting(const std::string& name);

// Writes (or, with an empty value, removes) one setting.
void setSystemSetting(const std::string& name, const std::string& value);

}  // namespace platform
