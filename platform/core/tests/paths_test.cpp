/*
 * Checks hostPath and windowsPath against real folders under a machine root made for tests.
 * Expected paths are compared as text, so a result that names the right file in the wrong case
 * still fails.
 */
#include <gtest/gtest.h>
#include <platform/machine_root.h>
#include <platform/paths.h>
#include <winerror.h>

#include <fstream>
#include <functional>

#include "support/temp_machine_root.h"

namespace {

using platform::hostPath;
using platform::windowsPath;

TEST(Paths, DriveCMapsUnderTheMachineRoot) {
  const auto root = testsupport::machineRootPath();
  EXPECT_EQ(*hostPath(u"C:\\Windows\\Temp\\"), root / "drive_c/Windows/Temp");
  EXPECT_EQ(*hostPath(u"C:/Windows/System32/x.dll"), root / "drive_c/Windows/System32/x.dll");
  // The components a, ., b, .., c come down to a, c: the dot is dropped and ".." takes b away.
  EXPECT_EQ(*hostPath(u"c:\\a\\.\\b\\..\\c"), root / "drive_c/a/c");
}

TEST(Paths, ExistingComponentsAreFoundWithoutRegardToCase) {
  const auto root = testsupport::machineRootPath();
  // The two folders exist and take their spelling on disk; New.txt does not and keeps the one
  // given.
  EXPECT_EQ(*hostPath(u"C:\\WINDOWS\\temp\\New.txt"), root / "drive_c/Windows/Temp/New.txt");
}

// A folder is listed once and then followed; each lookup must still find
// the names as the folder holds them at that moment: names added, renamed
// and removed after the first lookup, a folder put in another's place, and
// one whose parent was swapped, which tells its watch nothing.
TEST(Paths, MissingComponentsAreFoundAsTheFolderHoldsThemNow) {
  namespace fs = std::filesystem;
  const fs::path drive = testsupport::machineRootPath() / "drive_c";
  fs::create_directories(drive / "Spool/Sub");
  // The temporary stream closes at the end of the statement, so the file is there before the next
  // lookup.
  const auto touch = [&](const fs::path& relative) { std::ofstream(drive / relative).put('x'); };
  struct Step {
    const char* what;
    std::function<void()> change;
    std::u16string path;
    fs::path expected;  // under drive_c
  };
  // The steps build on each other and must stay in this order. The first looks in an empty Spool,
  // which gets it indexed, so the second can pass only if the index follows the new file.
  const Step steps[] = {
      {"nothing there yet", [] {}, u"C:\\spool\\Job1.tmp", "Spool/Job1.tmp"},
      {"created", [&] { touch("Spool/job1.TMP"); }, u"C:\\spool\\JOB1.tmp", "Spool/job1.TMP"},
      {"renamed", [&] { fs::rename(drive / "Spool/job1.TMP", drive / "Spool/Job2.tmp"); }, u"C:\\spool\\job1.tmp",
       "Spool/job1.tmp"},
      {"renamed, new name", [] {}, u"C:\\spool\\JOB2.TMP", "Spool/Job2.tmp"},
      {"removed", [&] { fs::remove(drive / "Spool/Job2.tmp"); }, u"C:\\spool\\job2.tmp", "Spool/job2.tmp"},
      {"sub folder indexed", [] {}, u"C:\\spool\\sub\\Fresh.txt", "Spool/Sub/Fresh.txt"},
      {"parent swapped",
       [&] {
         // The old Sub lives on under Spool.old with its own inode, so comparing device and inode
         // at lookup is what shows that the path now names another folder.
         fs::rename(drive / "Spool", drive / "Spool.old");
         fs::create_directories(drive / "Spool/Sub");
         touch("Spool/Sub/fresh.TXT");
       },
       u"C:\\spool\\sub\\FRESH.txt", "Spool/Sub/fresh.TXT"},
      {"folder replaced",
       [&] {
         fs::rename(drive / "Spool", drive / "Spool.older");
         // The new folder also differs in case, so the listing of drive_c must be followed before
         // the name inside can be found.
         fs::create_directories(drive / "SPOOL");
         touch("SPOOL/Other.dat");
       },
       u"C:\\Spool\\other.DAT", "SPOOL/Other.dat"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(*hostPath(step.path), drive / step.expected);
  }
}

TEST(Paths, DriveZIsTheHostFileSystem) {
  EXPECT_EQ(*hostPath(u"Z:\\usr\\bin"), std::filesystem::path("/usr/bin"));
  EXPECT_EQ(windowsPath("/usr/bin"), u"Z:\\usr\\bin");
}

TEST(Paths, WindowsPathInvertsHostPath) {
  const auto root = testsupport::machineRootPath();
  EXPECT_EQ(windowsPath(root / "drive_c/Windows/Temp"), u"C:\\Windows\\Temp");
  // A drive's root keeps its separator, where other folders have none at the end.
  EXPECT_EQ(windowsPath(root / "drive_c"), u"C:\\");
}

TEST(Paths, PathsWithoutHostCounterpartFailWithTheirError) {
  struct Case {
    std::u16string path;
    unsigned long error;
  };
  // The pipe path also begins with two separators; expecting ERROR_BAD_PATHNAME for it pins that
  // devices are told apart before network paths.
  for (const auto& c : {Case{u"", ERROR_PATH_NOT_FOUND}, Case{u"\\\\server\\share\\f", ERROR_BAD_NETPATH},
                        Case{u"\\\\.\\pipe\\p", ERROR_BAD_PATHNAME}, Case{u"1:\\x", ERROR_INVALID_DRIVE}}) {
    unsigned long error = 0;
    // Narrowing each character is enough for the failure message, as these paths are all ASCII.
    EXPECT_FALSE(hostPath(c.path, &error)) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(error, c.error);
  }
  EXPECT_TRUE(platform::isDevicePath(u"\\\\.\\pipe\\p"));
}

TEST(Paths, DotDotNeverClimbsAboveTheDrive) {
  const auto root = testsupport::machineRootPath();
  // Both ".." meet an empty list and are dropped, so etc and passwd stay under drive_c.
  EXPECT_EQ(*hostPath(u"C:\\..\\..\\etc\\passwd"), root / "drive_c/etc/passwd");
}

}  // namespace
