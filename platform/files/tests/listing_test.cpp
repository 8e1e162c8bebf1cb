/*
 * Checks directory listings through the find calls: which names a pattern matches and in what
 * order, what each entry carries, and how a search fails or ends. The Listing tests share one
 * small folder tree, made once before the first of them runs. A helper runs a whole search and
 * returns its names together with the error that ended it.
 */
#include <gtest/gtest.h>
#include <platform/text.h>
#include <windows.h>

#include <string>
#include <vector>

#include "file_test_support.h"

namespace {

// Folders get a trailing "/" so that a plain list of strings also shows the kind of each entry.
// The error tells how the search ended: that of FindFirstFileW if nothing was found, otherwise
// that of the last FindNextFileW.
std::vector<std::string> listW(const std::u16string& pattern, DWORD* error) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return names;
  }
  do {
    std::string name = platform::toUtf8(data.cFileName);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) name += "/";
    names.push_back(name);
  } while (FindNextFileW(find, &data));
  *error = GetLastError();
  // Closed after the last error has been saved, since closing could change it.
  EXPECT_TRUE(FindClose(find));
  return names;
}

class Listing : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so a test must not change what C:\list itself holds. The file
  // added later by the narrow test goes into Sub for that reason.
  static void SetUpTestSuite() {
    CreateDirectoryW(u"C:\\list", nullptr);
    CreateDirectoryW(u"C:\\list\\Sub", nullptr);
    for (const char16_t* name : {u"b.TXT", u"a.txt", u"c.inf", u"noext", u"ab.txt.bak"})
      filetest::writeFile(std::u16string(u"C:\\list\\") + name, "12345");
  }
};

// The order ignores case, so "noext" comes before "Sub". "*.*" also matches names without a dot,
// and "*.txt" must match the end of the name, which leaves out "ab.txt.bak".
TEST_F(Listing, WildcardsMatchWithoutRegardToCaseInNtfsOrder) {
  struct Case {
    std::u16string pattern;
    std::vector<std::string> names;
  } cases[] = {
      {u"C:\\list\\*", {"./", "../", "a.txt", "ab.txt.bak", "b.TXT", "c.inf", "noext", "Sub/"}},
      {u"C:\\list\\*.*", {"./", "../", "a.txt", "ab.txt.bak", "b.TXT", "c.inf", "noext", "Sub/"}},
      {u"C:\\list\\*.txt", {"a.txt", "b.TXT"}},
      {u"C:\\LIST\\?.TxT", {"a.txt", "b.TXT"}},
      {u"C:\\list\\a*", {"a.txt", "ab.txt.bak"}},
      {u"C:\\list\\sub", {"Sub/"}},
      {u"C:\\list\\NOEXT", {"noext"}},
  };
  for (const auto& c : cases) {
    DWORD error = 0;
    EXPECT_EQ(listW(c.pattern, &error), c.names) << platform::toUtf8(c.pattern);
    // Running out of entries is the normal end, also for a pattern without wildcards that matches
    // one name.
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_MORE_FILES));
  }
}

TEST_F(Listing, EntriesCarrySizesAndAttributes) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(u"C:\\list\\c.inf", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  // Any date in recent centuries has a high half other than 0, so this shows that a time was
  // filled in.
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  FindClose(find);
}

TEST_F(Listing, FailuresCarryTheirErrors) {
  WIN32_FIND_DATAW data;
  // A folder without a match differs from a missing folder, and a pattern ending in a backslash
  // names no entry at all.
  struct Case {
    std::u16string pattern;
    DWORD error;
  } cases[] = {
      {u"C:\\list\\*.none", ERROR_FILE_NOT_FOUND},
      {u"C:\\missing\\*", ERROR_PATH_NOT_FOUND},
      {u"C:\\list\\", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(FindFirstFileW(c.pattern.c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error) << platform::toUtf8(c.pattern);
  }
  // A value that no find call returned must be refused as a handle.
  EXPECT_FAILS_WITH(FindNextFileW(reinterpret_cast<HANDLE>(0x4444), &data), ERROR_INVALID_HANDLE);
}

TEST_F(Listing, DriveRootHasNoDotEntries) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(u"C:\\*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  // Looking at the first character covers both "." and "..", and requires that no other entry in
  // the root starts with a dot.
  do EXPECT_NE(data.cFileName[0], u'.');
  while (FindNextFileW(find, &data));
  FindClose(find);
}

TEST_F(Listing, NarrowFormsGiveUtf8Names) {
  filetest::writeFile(u"C:\\list\\Sub\\\u00e9t\u00e9.inf", "");
  WIN32_FIND_DATAA data;
  // The upper-case pattern still matches the lower-case extension, and it is the only match, so
  // the next call ends the search.
  HANDLE find = FindFirstFileA("C:\\list\\Sub\\*.INF", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "\xc3\xa9t\xc3\xa9.inf");
  EXPECT_FAILS_WITH(FindNextFileA(find, &data), ERROR_NO_MORE_FILES);
  FindClose(find);
}

}  // namespace
