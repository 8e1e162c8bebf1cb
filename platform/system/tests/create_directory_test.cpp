/*
 * Checks how SHCreateDirectoryExW creates a chain of folders and which Win32 error code it returns
 * for each refusal. What was created is looked up on the host file system through
 * platform::hostPath.
 */
#include <gtest/gtest.h>
#include <platform/paths.h>
#include <shlobj.h>
#include <winerror.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(CreateDirectory, MakesEveryMissingParentAndTellsWhatWasThere) {
  const std::u16string folder = u"C:\\ProgramData\\Maker\\Product Client\\driverpackages";
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_directory(*platform::hostPath(folder)));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr), ERROR_ALREADY_EXISTS);

  // This file can be written because the call above already made its parent folder.
  std::ofstream(*platform::hostPath(u"C:\\ProgramData\\Maker\\plain file")) << "x";
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\ProgramData\\Maker\\plain file", nullptr), ERROR_FILE_EXISTS);
  // A file in the middle of the path gives another code than a file at its end.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\ProgramData\\Maker\\plain file\\below", nullptr), ERROR_PATH_NOT_FOUND);
}

TEST(CreateDirectory, RefusesRelativeAndOverlongPaths) {
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"relative\\folder", nullptr), ERROR_BAD_PATHNAME);
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, nullptr, nullptr), ERROR_BAD_PATHNAME);
  // The drive prefix of 3 characters plus 260 makes 263, more than MAX_PATH.
  const std::u16string overlong = u"C:\\" + std::u16string(MAX_PATH, u'a');
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, overlong.c_str(), nullptr), ERROR_FILENAME_EXCED_RANGE);
}

}  // namespace
