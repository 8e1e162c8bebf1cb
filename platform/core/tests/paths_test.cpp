#include <gtest/gtest.h>
#include <platform/machine_root.h>
#include <platform/paths.h>
#include <winerror.h>

#include <fstream>

#include "support/temp_machine_root.h"

namespace {

using platform::hostPath;
using platform::windowsPath;

TEST(Paths, DriveCMapsUnderTheMachineRoot) {
  const auto root = testsupport::machineRootPath();
  EXPECT_EQ(*hostPath(u"C:\\Windows\\Temp\\"), root / "drive_c/Windows/Temp");
  EXPECT_EQ(*hostPath(u"C:/Windows/System32/x.dll"), root / "drive_c/Windows/System32/x.dll");
  EXPECT_EQ(*hostPath(u"c:\\a\\.\\b\\..\\c"), root / "drive_c/a/c");
}

TEST(Paths, ExistingComponentsAreFoundWithoutRegardToCase) {
  const auto root = testsupport::machineRootPath();
  EXPECT_EQ(*hostPath(u"C:\\WINDOWS\\temp\\New.txt"), root / "drive_c/Windows/Temp/New.txt");
}

TEST(Paths, DriveZIsTheHostFileSystem) {
  EXPECT_EQ(*hostPath(u"Z:\\usr\\bin"), std::filesystem::path("/usr/bin"));
  EXPECT_EQ(windowsPath("/usr/bin"), u"Z:\\usr\\bin");
}

TEST(Paths, WindowsPathInvertsHostPath) {
  const auto root = testsupport::machineRootPath();
  EXPECT_EQ(windowsPath(root / "drive_c/Windows/Temp"), u"C:\\Windows\\Temp");
  EXPECT_EQ(windowsPath(root / "drive_c"), u"C:\\");
}

TEST(Paths, PathsWithoutHostCounterpartFailWithTheirError) {
  struct Case {
    std::u16string path;
    unsigned long error;
  };
  for (const auto& c : {Case{u"", ERROR_PATH_NOT_FOUND}, Case{u"\\\\server\\share\\f", ERROR_BAD_NETPATH},
                        Case{u"\\\\.\\pipe\\p", ERROR_BAD_PATHNAME}, Case{u"1:\\x", ERROR_INVALID_DRIVE}}) {
    unsigned long error = 0;
    EXPECT_FALSE(hostPath(c.path, &error)) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(error, c.error);
  }
  EXPECT_TRUE(platform::isDevicePath(u"\\\\.\\pipe\\p"));
}

TEST(Paths, DotDotNeverClimbsAboveTheDrive) {
  const auto root = testsupport::machineRootPath();
  EXPECT_EQ(*hostPath(u"C:\\..\\..\\etc\\passwd"), root / "drive_c/etc/passwd");
}

}  // namespace
