/*
 * Runs the file helpers on real files and folders and compares what they return with what is then
 * on disk. Each test works in a folder named after itself, which SetUp creates and at() builds
 * paths into, so tests do not see each other's files. SetUp fails when that folder already exists.
 */
#include "common/file_helpers.h"

#include <gtest/gtest.h>
#include <platform/paths.h>

#include <ctime>
#include <regex>
#include <set>
#include <string>

namespace {

// A failed ASSERT_NE leaves this helper but not the calling test, which carries on without the
// file. The handle shares nothing, so it has to be closed before a test opens or deletes the file.
void writeFile(const std::u16string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

// Leaves out every name that starts with a dot, which covers "." and ".." but hides dot files too.
// A folder that cannot be listed counts as 0, the same as an empty one.
size_t entriesIn(const std::u16string& folder) {
  size_t count = 0;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + u"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do count += data.cFileName[0] != u'.';
  while (FindNextFileW(find, &data));
  FindClose(find);
  return count;
}

class FileHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Widening char by char is enough because a test name is a C++ identifier in ASCII.
    folder_ = u"C:\\helpers-" + std::u16string(name.begin(), name.end());
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  }
  std::u16string at(const std::u16string& name) const { return folder_ + u"\\" + name; }
  std::u16string folder_;
};

TEST_F(FileHelpers, UuidTextsAreNewLowerCaseAnd36Long) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  const std::string a = createUuidString(), b = createUuidString();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
  const std::u16string wide = createUuidWString();
  ASSERT_EQ(wide.size(), 36u);
  EXPECT_TRUE(std::regex_match(std::string(wide.begin(), wide.end()), form));
  const int64_t now = currentTime();
  EXPECT_LE(std::abs(now - static_cast<int64_t>(std::time(nullptr))), 2);
}

TEST_F(FileHelpers, ExistenceSizeAndDeletion) {
  const auto file = at(u"job.dat");
  EXPECT_FALSE(fileExists(file));
  // A missing file reports size 0, so the size alone does not tell it from an empty one.
  EXPECT_EQ(getFileSize(file), 0u);
  EXPECT_TRUE(deleteFileIfExists(file));  // missing: nothing to do
  writeFile(file, "12345");
  EXPECT_TRUE(fileExists(file));
  EXPECT_TRUE(fileExists(folder_));  // a folder counts as existing
  EXPECT_EQ(getFileSize(file), 5u);

  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(deleteFileIfExists(file));  // open without delete sharing
  EXPECT_TRUE(fileExists(file));
  CloseHandle(held);
  // With delete sharing the deletion succeeds while the handle is open, but Windows may keep the
  // name until the last handle closes, so existence is checked after CloseHandle.
  held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
  EXPECT_TRUE(deleteFileIfExists(file));
  CloseHandle(held);
  EXPECT_FALSE(fileExists(file));
}

TEST_F(FileHelpers, DeleteDirectoryTreeRemovesNestedFoldersAndReadOnlyFiles) {
  const auto tree = at(u"tree");
  // CreateDirectoryW makes one level at a time, so parents come first.
  CreateDirectoryW(tree.c_str(), nullptr);
  CreateDirectoryW((tree + u"\\sub").c_str(), nullptr);
  CreateDirectoryW((tree + u"\\sub\\deeper").c_str(), nullptr);
  writeFile(tree + u"\\a.txt", "a");
  writeFile(tree + u"\\sub\\deeper\\b.txt", "b");
  writeFile(tree + u"\\sub\\locked.txt", "c");
  // Windows refuses to delete a read-only file, so the walk has to deal with the attribute before
  // it can remove this one.
  ASSERT_TRUE(SetFileAttributesW((tree + u"\\sub\\locked.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(deleteDirectoryTree((tree + u"\\").c_str()));  // one trailing backslash is fine
  EXPECT_FALSE(fileExists(tree));

  EXPECT_FALSE(deleteDirectoryTree(tree.c_str()));  // missing
  EXPECT_FALSE(deleteDirectoryTree(nullptr));
}

TEST_F(FileHelpers, DeleteDirectoryTreeRefusesPathsThatDoNotFitItsBuffer) {
  // A folder whose own path is 520 characters or more: nothing is touched.
  std::u16string deep = folder_;
  // The test folder has 63 characters and each round adds 61, so eight rounds end at 551, the
  // first length past the limit.
  while (deep.size() < 520) {
    deep += u"\\" + std::u16string(60, u'd');
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
  }
  writeFile(deep + u"\\kept", "x");
  EXPECT_FALSE(deleteDirectoryTree(deep.c_str()));
  EXPECT_TRUE(fileExists(deep + u"\\kept"));

  // A folder that fits, holding an entry whose path would not: the walk
  // stops with false rather than act on a cut path.
  const std::u16string top = folder_ + u"\\" + std::u16string(60, u'd');
  // This path has 63 + 61 = 124 characters, so the refusal comes from an entry met during the walk
  // and not from the starting path.
  EXPECT_FALSE(deleteDirectoryTree(top.c_str()));
  EXPECT_TRUE(fileExists(deep + u"\\kept"));
}

TEST_F(FileHelpers, SplitSemicolonListDropsEmptyPieces) {
  // Empty text and a lone separator give an empty list, not a list holding one empty string.
  struct Case {
    std::u16string text;
    std::vector<std::u16string> pieces;
  } cases[] = {
      {u"a;b", {u"a", u"b"}}, {u"a", {u"a"}}, {u";;a;", {u"a"}}, {u"", {}}, {u";", {}}, {u"x;;y;z", {u"x", u"y", u"z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitSemicolonList(c.text), c.pieces);
}

TEST_F(FileHelpers, IsFolderWritableLeavesNothingBehind) {
  EXPECT_TRUE(isFolderWritable(folder_));
  EXPECT_EQ(entriesIn(folder_), 0u);
  EXPECT_FALSE(isFolderWritable(at(u"missing")));
}

TEST_F(FileHelpers, ModulePathAndName) {
  const std::u16string path = getModulePath();
  // The expected path comes from the kernel's own link to the running program, independently of
  // the helper.
  EXPECT_EQ(path, platform::windowsPath(std::filesystem::read_symlink("/proc/self/exe")));
  // The name comes without folder or extension and is tied to the test executable, so renaming
  // that program means changing this line.
  EXPECT_EQ(getModuleFileName(), u"common_file_tests");
}

TEST_F(FileHelpers, FileVersionStringOfAVersionedFileAndOfOthers) {
  EXPECT_EQ(getFileVersionString(platform::windowsPath(VERSIONED_FILE)), u"5.2.0.117");
  EXPECT_EQ(getFileVersionString(getModulePath()), u"");  // this program declares none
  EXPECT_EQ(getFileVersionString(at(u"missing.dll")), u"");
  EXPECT_EQ(getFileVersionString(u""), u"");
}

TEST_F(FileHelpers, HasExtension) {
  // Case is ignored, and just the end of the name counts: "a.inf.bak" fails, and so does "inf",
  // which has no dot.
  struct Case {
    std::string name, extension;
    bool has;
  } cases[] = {
      {"a.INF", ".inf", true}, {"inf", ".inf", false},     {"x.inf", ".inf", true},  {"a.b.inf", ".inf", true},
      {"a.inf.bak", ".inf", false}, {"noextension", ".inf", false}, {"a.in", ".inf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasExtension(c.name, c.extension), c.has) << c.name;
}

TEST_F(FileHelpers, FindFilesByExtensionAppendsRelativePathsInListingOrder) {
  CreateDirectoryW(at(u"drivers").c_str(), nullptr);
  CreateDirectoryW(at(u"drivers\\x64").c_str(), nullptr);
  // The files are created out of order, so the expected lists show the order of the listing and
  // not of creation.
  for (const char16_t* name : {u"b.inf", u"A.INF", u"readme.txt", u"drivers\\c.inf", u"drivers\\x64\\d.inf"})
    writeFile(at(name), "");
  // Spells out folder_ as narrow text; renaming the test changes the real folder, and this line
  // must follow.
  const std::string folder = "C:\\helpers-FindFilesByExtensionAppendsRelativePathsInListingOrder";
  // The entry already present must survive, which shows that results are appended.
  std::vector<std::string> found = {"kept"};
  findFilesByExtension(folder, ".inf", found);
  EXPECT_EQ(found, (std::vector<std::string>{"kept", "A.INF", "b.inf", "drivers\\c.inf", "drivers\\x64\\d.inf"}));
  std::vector<std::string> all;
  findFilesByExtension(folder + "\\", "*", all);
  // A subfolder is walked where its name falls in the listing, so its files come before
  // readme.txt, and folders themselves are not listed.
  EXPECT_EQ(all, (std::vector<std::string>{"A.INF", "b.inf", "drivers\\c.inf", "drivers\\x64\\d.inf", "readme.txt"}));
  std::vector<std::string> none;
  findFilesByExtension(folder + "\\missing", "*", none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
