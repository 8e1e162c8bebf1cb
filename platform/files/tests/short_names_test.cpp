/*
 * Checks that a short path request returns an existing path unchanged, and pins the errors for
 * missing or null paths.
 */
#include <gtest/gtest.h>

#include "file_test_support.h"

namespace {

TEST(ShortNames, AnExistingPathIsItsOwnShortFormWithTheBufferProtocol) {
  const std::u16string folder = u"C:\\Program Data Long Name";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  WCHAR buffer[64];
  // On success the length leaves out the terminator: 25 characters here, and 26 when the buffer is
  // too small.
  EXPECT_EQ(GetShortPathNameW(folder.c_str(), buffer, 64), folder.size());
  EXPECT_EQ(std::u16string(buffer), folder);
  // Too small: the size it needs, terminator included.
  EXPECT_EQ(GetShortPathNameW(folder.c_str(), buffer, static_cast<DWORD>(folder.size())), folder.size() + 1);
  EXPECT_EQ(GetShortPathNameW(folder.c_str(), nullptr, 0), folder.size() + 1);
}

TEST(ShortNames, AMissingPathHasNoShortForm) {
  WCHAR buffer[64];
  // The parent exists here but not in the next call, hence the different errors.
  EXPECT_FAILS_WITH(GetShortPathNameW(u"C:\\Windows\\no such file", buffer, 64), ERROR_FILE_NOT_FOUND);
  EXPECT_FAILS_WITH(GetShortPathNameW(u"C:\\no such folder\\file", buffer, 64), ERROR_PATH_NOT_FOUND);
  EXPECT_FAILS_WITH(GetShortPathNameW(nullptr, buffer, 64), ERROR_INVALID_PARAMETER);
}

}  // namespace
