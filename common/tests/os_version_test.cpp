/*
 * Sets up a simulated Windows machine through the platform's system settings, then checks what the
 * version helpers say about it. The same facts are reached by three routes: getOsVersion fills six
 * out values in one call, getKernel32Version hands back kernel32's file version record, and
 * probeOsVersionField looks up one field at a time, with osVersionFieldEquals answering a single
 * comparison. Every test calls configure before it asks, because the expected values follow from
 * those settings.
 */
#include "common/os_version.h"

#include <platform/system_settings.h>

#include <gtest/gtest.h>

namespace {

struct Configured {
  const char* version;
  const char* servicePack;
  const char* productType;
  const char* architecture;
};

// Writes the four settings together, so a test never inherits a service pack or product type from
// the machine configured before it.
void configure(const Configured& c) {
  platform::setSystemSetting("version", c.version);
  platform::setSystemSetting("servicepack", c.servicePack);
  platform::setSystemSetting("producttype", c.productType);
  platform::setSystemSetting("architecture", c.architecture);
}

TEST(OsVersion, ReportsTheConfiguredWindows) {
  const struct {
    Configured machine;
    DWORD major, minor;
    WORD servicePackMajor, servicePackMinor, architecture;
    BYTE productType;
  } cases[] = {
      {{"10.0.19045", "0.0", "workstation", "x64"}, 10, 0, 0, 0, PROCESSOR_ARCHITECTURE_AMD64, VER_NT_WORKSTATION},
      // The service pack comes from probing, not from kernel32's file version.
      {{"5.1.2600", "3.0", "workstation", "x86"}, 5, 1, 3, 0, PROCESSOR_ARCHITECTURE_INTEL, VER_NT_WORKSTATION},
      {{"6.1.7601", "1.2", "server", "x64"}, 6, 1, 1, 2, PROCESSOR_ARCHITECTURE_AMD64, VER_NT_SERVER},
  };
  for (const auto& c : cases) {
    configure(c.machine);
    // The out values start at zero, so in the 5.1 row the major 5, the minor 1 and the service
    // pack 3 can come only from the call.
    DWORD major = 0, minor = 0;
    WORD servicePackMajor = 0, servicePackMinor = 0, architecture = 0;
    BYTE productType = 0;
    EXPECT_TRUE(getOsVersion(&major, &minor, &servicePackMajor, &servicePackMinor, &architecture, &productType));
    EXPECT_EQ(major, c.major) << c.machine.version;
    EXPECT_EQ(minor, c.minor) << c.machine.version;
    EXPECT_EQ(servicePackMajor, c.servicePackMajor) << c.machine.version;
    EXPECT_EQ(servicePackMinor, c.servicePackMinor) << c.machine.version;
    EXPECT_EQ(architecture, c.architecture) << c.machine.version;
    EXPECT_EQ(productType, c.productType) << c.machine.version;
  }
  // Every out value may be left out.
  EXPECT_TRUE(getOsVersion(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(OsVersion, MajorAndMinorAreKernel32sProductVersion) {
  configure({"6.3.9600", "0.0", "workstation", "x64"});
  VS_FIXEDFILEINFO kernel32{};
  ASSERT_TRUE(getKernel32Version(kernel32));
  EXPECT_EQ(kernel32.dwSignature, static_cast<DWORD>(VS_FFI_SIGNATURE));
  // dwProductVersionMS packs the major number in its high word and the minor in its low word, so
  // 6.3 is 0x00060003.
  EXPECT_EQ(HIWORD(kernel32.dwProductVersionMS), 6);
  EXPECT_EQ(LOWORD(kernel32.dwProductVersionMS), 3);
}

TEST(OsVersion, ProbingFindsEachFieldOrNothing) {
  configure({"10.0.70000", "2.1", "domaincontroller", "x64"});
  EXPECT_EQ(probeOsVersionField(VER_MAJORVERSION), 10u);
  EXPECT_EQ(probeOsVersionField(VER_MINORVERSION), 0u);
  EXPECT_EQ(probeOsVersionField(VER_SERVICEPACKMAJOR), 2u);
  EXPECT_EQ(probeOsVersionField(VER_SERVICEPACKMINOR), 1u);
  EXPECT_EQ(probeOsVersionField(VER_PRODUCT_TYPE), static_cast<DWORD>(VER_NT_DOMAIN_CONTROLLER));
  EXPECT_EQ(probeOsVersionField(VER_PLATFORMID), static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  // A build number above 65534 lies beyond what a probe tries.
  EXPECT_EQ(probeOsVersionField(VER_BUILDNUMBER), 65535u);

  // A direct comparison is not bound by the range of the probe: 70000 matches here, although
  // probing the same field ended at 65535.
  EXPECT_TRUE(osVersionFieldEquals(70000, VER_BUILDNUMBER));
  EXPECT_FALSE(osVersionFieldEquals(9, VER_MAJORVERSION));
  EXPECT_FALSE(osVersionFieldEquals(10, VER_MAJORVERSION | VER_MINORVERSION));  // one field at a time
  // The highest field bit is VER_PRODUCT_TYPE, 0x80. A mask above it is refused even when the
  // value compared is 0.
  EXPECT_FALSE(osVersionFieldEquals(0, 0x100));
}

}  // namespace
