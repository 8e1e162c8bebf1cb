// Saving a key's tree to a file and restoring it into another key.
#include <gtest/gtest.h>
#include <platform/paths.h>
#include <unistd.h>
#include <winerror.h>
#include <winreg.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "registry_test_support.h"
#include "support/child_process.h"
#include "support/temp_machine_root.h"

namespace {

using registry_test::create;
using registry_test::Key;
using registry_test::setBytes;
using registry_test::setDword;

// Every value below a key as "sub\key|name" -> type and bytes, so that two
// trees compare whole.
using TreeContents = std::map<std::u16string, std::pair<DWORD, std::string>>;

// Adds the values of this key, then each subkey and, by recursion, what lies below it. For the
// Source tree of the fixture this gives entries such as "|Top", "\Forms", "\Forms\A4" and
// "\Forms\A4|Size". It returns void because ASSERT_EQ needs that.
void readTree(HKEY key, const std::u16string& prefix, TreeContents* out) {
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    BYTE data[256];
    // Both lengths are capacity on the way in and actual size on the way out, so they are set anew
    // for each value. Data of up to 256 bytes fits; a longer value would end the loop, so test
    // data has to stay below that.
    DWORD nameLength = 256, type = 0, size = sizeof data;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    (*out)[prefix + u"|" + std::u16string(name, nameLength)] = {type, std::string(data, data + size)};
  }
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    Key sub;
    ASSERT_EQ(RegOpenKeyExW(key, name, 0, KEY_READ, sub.out()), ERROR_SUCCESS);
    const std::u16string subName(name, length);
    (*out)[prefix + u"\\" + subName] = {0, ""};  // keys without values count too
    readTree(sub.get(), prefix + u"\\" + subName, out);
  }
}

// Paths in the result start at the key itself, with an empty prefix, so trees under different
// names can compare equal. A failed open is recorded with EXPECT_EQ, since a function with a
// result cannot use ASSERT_EQ.
TreeContents treeOf(const char16_t* path) {
  Key key;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.out()), ERROR_SUCCESS);
  TreeContents contents;
  readTree(key.get(), u"", &contents);
  return contents;
}

// Source has a named value, a default value, a nested key and an empty key; Target starts with a
// key and a value that Source lacks, which a restore has to remove.
class RegistrySave : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Source", &source_), ERROR_SUCCESS);
    ASSERT_EQ(setDword(source_.get(), u"Top", 7), ERROR_SUCCESS);
    // The length is given because the bytes contain zeros: "a" and its terminator are two UTF-16
    // units, 4 bytes. Without it the string would end after the first byte.
    ASSERT_EQ(setBytes(source_.get(), u"", REG_SZ, std::string("a\0\0\0", 4)), ERROR_SUCCESS);
    Key deep, empty;
    ASSERT_EQ(create(source_.get(), u"Forms\\A4", &deep), ERROR_SUCCESS);
    ASSERT_EQ(setBytes(deep.get(), u"Size", REG_BINARY, std::string("\x01\x00\xff", 3)), ERROR_SUCCESS);
    ASSERT_EQ(create(source_.get(), u"Empty", &empty), ERROR_SUCCESS);
    ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Target", &target_), ERROR_SUCCESS);
    Key old;
    ASSERT_EQ(create(target_.get(), u"Old", &old), ERROR_SUCCESS);
    ASSERT_EQ(setDword(target_.get(), u"Stale", 1), ERROR_SUCCESS);
  }

  // Turns a Windows path into the host's, so that the tests can reach the file with the standard
  // library. The path must have a mapping, as the result is dereferenced unchecked.
  std::filesystem::path host(const std::u16string& file) { return *platform::hostPath(file); }

  Key source_, target_;
  const std::u16string file_ = u"C:\\Windows\\Temp\\source.hiv";
};

TEST_F(RegistrySave, ARestoredKeyHoldsExactlyTheSavedTree) {
  ASSERT_EQ(RegSaveKeyW(source_.get(), file_.c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::filesystem::file_size(host(file_)) % 512, 0u);
  // A save never overwrites.
  EXPECT_EQ(RegSaveKeyW(source_.get(), file_.c_str(), nullptr), ERROR_ALREADY_EXISTS);

  // The force flag is needed because target_ is an open handle to the very key being replaced.
  ASSERT_EQ(RegRestoreKeyW(target_.get(), file_.c_str(), REG_FORCE_RESTORE | REG_NO_LAZY_FLUSH), ERROR_SUCCESS);
  const TreeContents restored = treeOf(u"SYSTEM\\Target");
  EXPECT_EQ(restored, treeOf(u"SYSTEM\\Source"));
  // Equality alone would also hold if both reads had missed the empty key, so its entry is checked
  // by name.
  EXPECT_EQ(restored.count(u"\\Empty"), 1u);
  EXPECT_EQ(restored.count(u"|Stale"), 0u);
  EXPECT_EQ(restored.count(u"\\Old"), 0u);
}

TEST_F(RegistrySave, AFileThatIsNotASavedKeyChangesNothing) {
  ASSERT_EQ(RegSaveKeyW(source_.get(), file_.c_str(), nullptr), ERROR_SUCCESS);
  const TreeContents before = treeOf(u"SYSTEM\\Target");
  // The tree cut short inside its padding's first piece, a foreign file, an
  // empty one: each refused before the key is touched.
  std::ifstream in(host(file_), std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second case is 4 + 508 = 512 bytes, a whole block like a real save, so its size alone does
  // not give it away.
  const std::string cases[] = {whole.substr(0, 40), "regf" + std::string(508, '\0'), ""};
  for (const auto& bytes : cases) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the restore reads it.
    std::ofstream(host(u"C:\\Windows\\Temp\\bad.hiv"), std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(RegRestoreKeyW(target_.get(), u"C:\\Windows\\Temp\\bad.hiv", REG_FORCE_RESTORE), ERROR_BADDB);
    EXPECT_EQ(treeOf(u"SYSTEM\\Target"), before);
  }
  EXPECT_EQ(RegRestoreKeyW(target_.get(), u"C:\\Windows\\Temp\\missing.hiv", 0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegSaveKeyW(source_.get(), u"C:\\NoSuchFolder\\x.hiv", nullptr), ERROR_PATH_NOT_FOUND);
}

// The rights are dropped before the key is opened. Reading it must still work (else 11), so that
// the refusal comes from the save and not from the open.
TEST_CHILD_ROLE(save_as_ordinary_user) {
  if (!testsupport::becomeOrdinaryUser()) return 10;
  Key key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Source", 0, KEY_READ, key.out()) != ERROR_SUCCESS) return 11;
  return RegSaveKeyW(key.get(), u"C:\\Windows\\Temp\\user.hiv", nullptr) == ERROR_PRIVILEGE_NOT_HELD ? 0 : 1;
}

TEST_F(RegistrySave, SavingNeedsTheBackupRightsOfAnAdministrator) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  // SetUp has already made Source in this process, and the child opens it by path.
  EXPECT_EQ(testsupport::runChild("save_as_ordinary_user"), 0);
}

}  // namespace
