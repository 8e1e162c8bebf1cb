/*
 * Checks that folder identifiers resolve to Windows paths on drive C and that those folders exist
 * on the host. The helper makes the SHGetFolderPathW calls that should succeed, while the refused
 * ones are made directly. One test changes the process bitness for a single lookup and then resets
 * it.
 */
#include <gtest/gtest.h>
#include <platform/machine_root.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <shlobj.h>
#include <winerror.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

std::u16string folder(int csidl) {
  // Zero-filled, so a failed call that writes nothing returns an empty string to the caller's
  // comparison.
  WCHAR path[MAX_PATH] = {};
  EXPECT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK) << csidl;
  return path;
}

TEST(Folders, WellKnownFoldersLieOnDriveCAndExist) {
  // The profile folder carries the name of the effective user, so the expected paths depend on who
  // runs the tests.
  const std::u16string profile = u"C:\\Users\\" + platform::toUtf16(getpwuid(geteuid())->pw_name);
  const std::pair<int, std::u16string> cases[] = {
      {CSIDL_APPDATA, profile + u"\\AppData\\Roaming"},
      {CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, profile + u"\\AppData\\Local"},
      {CSIDL_COMMON_APPDATA, u"C:\\ProgramData"},
      {CSIDL_WINDOWS, u"C:\\Windows"},
      {CSIDL_SYSTEM, u"C:\\Windows\\System32"},
      {CSIDL_PROGRAM_FILES, u"C:\\Program Files"},
      {CSIDL_PROGRAM_FILESX86, u"C:\\Program Files (x86)"},
  };
  for (const auto& [csidl, expected] : cases) {
    EXPECT_EQ(folder(csidl), expected);
    EXPECT_TRUE(std::filesystem::is_directory(*platform::hostPath(expected))) << platform::toUtf8(expected);
  }
  WCHAR path[MAX_PATH];
  EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_COMMON_APPDATA, FALSE));
  EXPECT_EQ(std::u16string(path), u"C:\\ProgramData");
}

TEST(Folders, A32BitProgramIsShownThe32BitProgramFolder) {
  platform::setProcessBitnessForTesting(32);
  const auto programFiles = folder(CSIDL_PROGRAM_FILES);
  // Reset before the check, so later tests in this process do not get the 32-bit view.
  platform::setProcessBitnessForTesting(0);
  EXPECT_EQ(programFiles, u"C:\\Program Files (x86)");
}

TEST(Folders, UnknownFolderIsAnInvalidArgument) {
  WCHAR path[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, SHGFP_TYPE_CURRENT, nullptr), E_INVALIDARG);
  // This call reports failure as FALSE, not as an HRESULT.
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, 0x7F, FALSE));
}

}  // namespace
