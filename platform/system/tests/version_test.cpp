/*
 * Checks the Windows version, processor architecture, system folder and system module calls
 * against the machine settings. One test reads the defaults and so needs version settings that
 * nothing has changed, while the tests of other Windows versions write their settings before they
 * read. reportedVersion asks for the version directly, and probe finds a single field through
 * VerifyVersionInfoW alone, so the two paths can be compared.
 */
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <platform/machine_root.h>
#include <platform/system_settings.h>
#include <sysinfoapi.h>
#include <winbase.h>
#include <winerror.h>

#include <string>

namespace {

OSVERSIONINFOEXW reportedVersion() {
  OSVERSIONINFOEXW info{};
  // GetVersionExW tells the extended structure from the plain one by this size, so it has to be
  // set before the call.
  info.dwOSVersionInfoSize = sizeof info;
  EXPECT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
  return info;
}

// The probe a program makes when it trusts no version call: equality tests
// of one field for 0, 1, 2, ... until one matches.
unsigned probe(DWORD mask, unsigned* failures) {
  *failures = 0;
  // Returns the first value that matches, with the number of refused values in failures. The
  // result 65535 means that none matched.
  for (unsigned value = 0; value < 65535; ++value) {
    OSVERSIONINFOEXW want{};
    want.dwOSVersionInfoSize = sizeof want;
    // Only the field named by mask is filled in, since VerifyVersionInfoW compares no other.
    switch (mask) {
      case VER_MAJORVERSION: want.dwMajorVersion = value; break;
      case VER_MINORVERSION: want.dwMinorVersion = value; break;
      case VER_SERVICEPACKMAJOR: want.wServicePackMajor = static_cast<WORD>(value); break;
      case VER_SERVICEPACKMINOR: want.wServicePackMinor = static_cast<WORD>(value); break;
      case VER_PRODUCT_TYPE: want.wProductType = static_cast<BYTE>(value); break;
    }
    if (VerifyVersionInfoW(&want, mask, VerSetConditionMask(0, mask, VER_EQUAL))) return value;
    // This code is the plain mismatch. Another one would mean that the query itself was refused.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));
    ++*failures;
  }
  return 65535;
}

TEST(Version, DefaultIsWindows10WorkstationOnX64) {
  const auto v = reportedVersion();
  // The 276 bytes of the plain structure plus 8 for the service pack, suite and product type
  // fields.
  EXPECT_EQ(v.dwOSVersionInfoSize, 284u);
  EXPECT_EQ(v.dwMajorVersion, 10u);
  EXPECT_EQ(v.dwMinorVersion, 0u);
  EXPECT_EQ(v.dwBuildNumber, 19045u);
  EXPECT_EQ(v.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(v.wServicePackMajor, 0);
  EXPECT_EQ(v.wProductType, VER_NT_WORKSTATION);
  EXPECT_EQ(std::u16string(v.szCSDVersion), u"");

  SYSTEM_INFO native{};
  GetNativeSystemInfo(&native);
  EXPECT_EQ(native.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  // A 32-bit program on x64 Windows is shown an x86 machine, except natively.
  platform::setProcessBitnessForTesting(32);
  SYSTEM_INFO seen{};
  GetSystemInfo(&seen);
  GetNativeSystemInfo(&native);
  // Both structures are filled by now, so the bitness can be reset before the checks.
  platform::setProcessBitnessForTesting(0);
  EXPECT_EQ(seen.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
  EXPECT_EQ(native.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);

  unsigned failures = 0;
  EXPECT_EQ(probe(VER_MAJORVERSION, &failures), 10u);
  // The values 0 to 9 were refused before 10 matched.
  EXPECT_EQ(failures, 10u);
}

TEST(Version, MachineRootSettingsDescribeAnotherWindows) {
  // This string supplies major, minor and build, and the service pack string supplies its own
  // major and minor number.
  platform::setSystemSetting("version", "5.1.2600");
  platform::setSystemSetting("servicepack", "3.0");
  platform::setSystemSetting("csdversion", "Service Pack 3");
  platform::setSystemSetting("producttype", "server");
  platform::setSystemSetting("architecture", "x86");
  const auto v = reportedVersion();
  EXPECT_EQ(v.dwMajorVersion, 5u);
  EXPECT_EQ(v.dwMinorVersion, 1u);
  EXPECT_EQ(v.dwBuildNumber, 2600u);
  EXPECT_EQ(v.wServicePackMajor, 3);
  EXPECT_EQ(std::u16string(v.szCSDVersion), u"Service Pack 3");
  EXPECT_EQ(v.wProductType, VER_NT_SERVER);
  SYSTEM_INFO native{};
  GetNativeSystemInfo(&native);
  EXPECT_EQ(native.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);

  unsigned failures = 0;
  EXPECT_EQ(probe(VER_MAJORVERSION, &failures), 5u);
  EXPECT_EQ(probe(VER_MINORVERSION, &failures), 1u);
  EXPECT_EQ(probe(VER_SERVICEPACKMAJOR, &failures), 3u);
  EXPECT_EQ(probe(VER_SERVICEPACKMINOR, &failures), 0u);
  // VER_NT_SERVER is 3, so the probe passes 0, 1 and 2 first.
  EXPECT_EQ(probe(VER_PRODUCT_TYPE, &failures), 3u);

  // The plain structure has no service-pack fields; a wrong size fails.
  OSVERSIONINFOW plain{};
  plain.dwOSVersionInfoSize = sizeof plain;
  EXPECT_EQ(sizeof plain, 276u);
  EXPECT_TRUE(GetVersionExW(&plain));
  EXPECT_EQ(plain.dwMajorVersion, 5u);
  // Neither 276 nor 284, the sizes of the two structures.
  plain.dwOSVersionInfoSize = 100;
  SetLastError(0);
  EXPECT_FALSE(GetVersionExW(&plain));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Version, VersionFieldsCompareAsOneNumber) {
  platform::setSystemSetting("version", "6.1.7601");
  platform::setSystemSetting("servicepack", "1.0");
  struct Case {
    DWORD major, minor;
    WORD servicePack;
    BYTE condition;
    bool expected;
  };
  // The major version decides first, the minor one only when the majors are equal, and the service
  // pack only when both are. Against 6.1 with service pack 1, the wanted 5.9 with service pack 9
  // is older, so VER_GREATER holds although 9 is more than 1.
  const Case cases[] = {
      {6, 0, 0, VER_GREATER_EQUAL, true},  {6, 1, 1, VER_GREATER_EQUAL, true}, {6, 1, 2, VER_GREATER_EQUAL, false},
      {6, 2, 0, VER_GREATER_EQUAL, false}, {5, 9, 9, VER_GREATER, true},       {6, 2, 0, VER_LESS, true},
      {6, 1, 1, VER_EQUAL, true},          {6, 1, 0, VER_LESS_EQUAL, false},
  };
  const DWORD mask = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR;
  for (const auto& c : cases) {
    OSVERSIONINFOEXW want{};
    want.dwOSVersionInfoSize = sizeof want;
    want.dwMajorVersion = c.major;
    want.dwMinorVersion = c.minor;
    want.wServicePackMajor = c.servicePack;
    ULONGLONG conditions = VerSetConditionMask(0, VER_MAJORVERSION, c.condition);
    // Each call adds one field to the conditions collected so far, so the previous result has to
    // be passed on.
    conditions = VerSetConditionMask(conditions, VER_MINORVERSION, c.condition);
    conditions = VerSetConditionMask(conditions, VER_SERVICEPACKMAJOR, c.condition);
    // The condition is read as machine against wanted version: VER_LESS with 6.2 asks whether 6.1
    // is below it.
    EXPECT_EQ(VerifyVersionInfoW(&want, mask, conditions) != FALSE, c.expected)
        << c.major << "." << c.minor << " sp" << c.servicePack << " condition " << int(c.condition);
  }

  OSVERSIONINFOEXW want{};
  want.dwOSVersionInfoSize = sizeof want;
  SetLastError(0);
  // A field needs both its mask bit and its condition. This call leaves out the mask and the next
  // one the condition, and both are refused as bad arguments, not as a version mismatch.
  EXPECT_FALSE(VerifyVersionInfoW(&want, 0, VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
  SetLastError(0);
  EXPECT_FALSE(VerifyVersionInfoW(&want, VER_MAJORVERSION, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
}

TEST(Version, SystemFoldersAndTheirSizeProtocol) {
  WCHAR small[5];
  EXPECT_EQ(GetSystemDirectoryW(small, 5), 20u);  // the size needed, with the NUL
  WCHAR buffer[MAX_PATH];
  // On success the length comes back without the NUL, so the same path that needed 20 characters
  // now gives 19.
  EXPECT_EQ(GetSystemDirectoryW(buffer, MAX_PATH), 19u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Windows\\System32");
  char narrow[MAX_PATH];
  EXPECT_EQ(GetSystemDirectoryA(narrow, MAX_PATH), 19u);
  EXPECT_STREQ(narrow, "C:\\Windows\\System32");
  EXPECT_EQ(GetWindowsDirectoryW(buffer, MAX_PATH), 10u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Windows");
}

}  // namespace

#include <platform/system_modules.h>

namespace {

TEST(Version, SystemModulesCarryTheConfiguredVersion) {
  platform::setSystemSetting("version", "6.3.9600");
  // A bare name, another letter case and the full system path have to reach the same module.
  for (const char16_t* name : {u"kernel32.dll", u"KERNEL32.DLL", u"C:\\Windows\\System32\\kernel32.dll"}) {
    const auto v = platform::systemModuleVersion(name);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->productVersionMS, (6u << 16) | 3u);
    EXPECT_EQ(v->fileVersionLS, 9600u << 16);
  }
  // The file name is a known one, but the folder is not a system folder.
  EXPECT_FALSE(platform::systemModuleVersion(u"C:\\Tools\\kernel32.dll"));
  EXPECT_FALSE(platform::systemModuleVersion(u"locale.dll"));
}

}  // namespace
