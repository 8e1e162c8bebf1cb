/*
 * Checks the registry helpers against the registry: what the setters store, what the getters make
 * of missing, odd or damaged values, how the deletes behave, and which view a 32-bit program
 * reaches. The fixture clears and recreates one key before each test. Its storeRaw and storedSize
 * use the Windows calls for values, to store bytes the typed setters would not write and to see
 * the sizes the typed getters hide. The test that changes the process bitness relies on TearDown
 * to set it back.
 */
#include "common/registry_helpers.h"

#include <gtest/gtest.h>
#include <platform/machine_root.h>

#include <string>

namespace {

// Has no trailing backslash; the tests append "\\Name" to reach keys below it.
const std::u16string kKey = u"SOFTWARE\\HelperTest";

// Every test starts with an empty key of its own in the machine hive.
class RegistryHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Uses the Windows call rather than regDeleteTree, so that a fault in the helper under test
    // cannot spoil the start of every test. On the first run there is no key yet, hence the second
    // accepted result.
    const LSTATUS cleared = RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey.c_str());
    ASSERT_TRUE(cleared == ERROR_SUCCESS || cleared == ERROR_FILE_NOT_FOUND) << cleared;
    HKEY key = nullptr;
    ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Runs even after a failed ASSERT ends the test body, so a 32-bit setting does not carry over
  // into the next test.
  void TearDown() override { platform::setProcessBitnessForTesting(0); }

  // Size in bytes as stored, including a terminator if there is one. An empty value gives 0 just
  // as a key that does not open does, so the caller checks the type as well.
  static DWORD storedSize(const std::u16string& name, DWORD* type = nullptr) {
    HKEY key = nullptr;
    if (regOpenKey(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    DWORD size = 0;
    // With no data buffer the call reports only the type and the size.
    RegQueryValueExW(key, name.c_str(), nullptr, type, nullptr, &size);
    RegCloseKey(key);
    return size;
  }

  // Stores exactly the bytes given and adds no terminator, which makes cut-off texts and odd sizes
  // possible.
  static void storeRaw(const std::u16string& name, DWORD type, const std::string& bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

TEST_F(RegistryHelpers, SettersStoreTheSizesOfTheirTypes) {
  EXPECT_TRUE(regSetDword(HKEY_LOCAL_MACHINE, kKey, u"Dword", 7));
  EXPECT_TRUE(regSetQword(HKEY_LOCAL_MACHINE, kKey, u"Qword", 0x123456789ull));
  EXPECT_TRUE(regSetString(HKEY_LOCAL_MACHINE, kKey, u"Wide", u"abc"));
  EXPECT_TRUE(regSetStringUtf8(HKEY_LOCAL_MACHINE, kKey, u"Utf8", "\xC3\xA9\xC3\xA8"));  // two letters, 4 bytes
  EXPECT_TRUE(regSetStringAnsi(HKEY_LOCAL_MACHINE, kKey, "Ansi", "abcd"));
  const BYTE bytes[] = {1, 2, 3};
  EXPECT_TRUE(regSetBinary(HKEY_LOCAL_MACHINE, kKey, u"Binary", bytes, 3));
  // A null pointer with length 0 is valid and creates an empty value; it is not a failed write.
  EXPECT_TRUE(regSetBinary(HKEY_LOCAL_MACHINE, kKey, u"EmptyBinary", nullptr, 0));
  // Text sizes count UTF-16 units with the terminator: "abc" is 4 units or 8 bytes, the two
  // accented letters are 3 units or 6 bytes whatever their UTF-8 length, and the ANSI "abcd" is
  // stored wide as 5 units or 10 bytes.
  struct Case {
    const char16_t* name;
    DWORD type;
    DWORD size;
  } cases[] = {
      {u"Dword", REG_DWORD, 4}, {u"Qword", REG_QWORD, 8},   {u"Wide", REG_SZ, 8},          {u"Utf8", REG_SZ, 6},
      {u"Ansi", REG_SZ, 10},    {u"Binary", REG_BINARY, 3}, {u"EmptyBinary", REG_BINARY, 0},
  };
  for (const auto& c : cases) {
    DWORD type = 0;
    EXPECT_EQ(storedSize(c.name, &type), c.size) << static_cast<int>(c.name[0]);
    EXPECT_EQ(type, c.type) << static_cast<int>(c.name[0]);
  }
  EXPECT_EQ(regGetDword(HKEY_LOCAL_MACHINE, kKey, u"Dword"), 7u);
  EXPECT_EQ(regGetQword(HKEY_LOCAL_MACHINE, kKey, u"Qword"), 0x123456789ull);
  EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, kKey, u"Wide"), u"abc");
  EXPECT_EQ(regGetStringUtf8(HKEY_LOCAL_MACHINE, kKey, u"Utf8"), "\xC3\xA9\xC3\xA8");
  EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, kKey, u"Ansi"), u"abcd");
  // The value was stored as "Ansi": registry names ignore case.
  EXPECT_EQ(regGetStringAnsiDefaultView(HKEY_LOCAL_MACHINE, "SOFTWARE\\HelperTest", "ansi"), "abcd");
}

TEST_F(RegistryHelpers, SettersNeverCreateKeys) {
  const std::u16string missing = kKey + u"\\Missing";
  const BYTE byte = 1;
  EXPECT_FALSE(regSetDword(HKEY_LOCAL_MACHINE, missing, u"V", 1));
  EXPECT_FALSE(regSetQword(HKEY_LOCAL_MACHINE, missing, u"V", 1));
  EXPECT_FALSE(regSetString(HKEY_LOCAL_MACHINE, missing, u"V", u"x"));
  EXPECT_FALSE(regSetStringUtf8(HKEY_LOCAL_MACHINE, missing, u"V", "x"));
  EXPECT_FALSE(regSetStringAnsi(HKEY_LOCAL_MACHINE, missing, "V", "x"));
  EXPECT_FALSE(regSetBinary(HKEY_LOCAL_MACHINE, missing, u"V", &byte, 1));
  EXPECT_FALSE(regSetDwordDefaultView(HKEY_LOCAL_MACHINE, missing, u"V", 1));
  HKEY key = nullptr;
  // None of the refused setters may have created the key on its way to failing.
  EXPECT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, missing, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // The key exists here, so the bad text alone causes the failure: the byte FF occurs nowhere in
  // valid UTF-8.
  EXPECT_FALSE(regSetStringUtf8(HKEY_LOCAL_MACHINE, kKey, u"V", "\xFF"));  // not UTF-8
}

TEST_F(RegistryHelpers, MissingValuesReadAsZeroOrEmpty) {
  EXPECT_EQ(regGetDword(HKEY_LOCAL_MACHINE, kKey, u"None"), 0u);
  // Here the key is missing too, not just the value; the getter treats both alike.
  EXPECT_EQ(regGetQword(HKEY_LOCAL_MACHINE, kKey + u"\\None", u"None"), 0u);
  EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, kKey, u"None"), u"");
  EXPECT_EQ(regGetStringUtf8DefaultView(HKEY_LOCAL_MACHINE, kKey, u"None"), "");
  EXPECT_TRUE(regGetMultiStringAnsi(HKEY_LOCAL_MACHINE, kKey, "None").empty());
  BYTE buffer[4];
  // Starts at a value other than 0, so the 0 expected below must come from the call.
  DWORD needed = 99;
  EXPECT_FALSE(regGetBinary(HKEY_LOCAL_MACHINE, kKey, u"None", buffer, sizeof buffer, &needed));
  EXPECT_EQ(needed, 0u);
}

TEST_F(RegistryHelpers, AnyValueReadsAsText) {
  ASSERT_TRUE(regSetDword(HKEY_LOCAL_MACHINE, kKey, u"Seven", 7));
  // Three units in 6 bytes with no terminator. A getter that always dropped the last unit would
  // return "ab".
  storeRaw(u"NoTerminator", REG_SZ, std::string("a\0b\0c\0", 6));
  // Two whole units and one byte left over: 5 / 2 gives 2 units, so the "c" is lost.
  storeRaw(u"OddSize", REG_BINARY, std::string("a\0b\0c", 5));
  storeRaw(u"OneByte", REG_BINARY, std::string("a", 1));
  ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, kKey, u"Text", u"hello"));
  // The DWORD 7 is stored as the bytes 07 00 00 00, which read as text are the unit 7 and a
  // terminator.
  struct Case {
    const char16_t* name;
    std::u16string expected;
  } cases[] = {
      {u"Seven", std::u16string(1, u'\x07')},  // the unit 7
      {u"NoTerminator", u"abc"},               // read whole
      {u"OddSize", u"ab"},                     // half a unit is no character
      {u"OneByte", u""},
      {u"Text", u"hello"},
  };
  for (const auto& c : cases) EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, kKey, c.name), c.expected);
  // A number getter gives 0 for a value larger than its number.
  EXPECT_EQ(regGetDword(HKEY_LOCAL_MACHINE, kKey, u"Text"), 0u);
  EXPECT_EQ(regGetQword(HKEY_LOCAL_MACHINE, kKey, u"Text"), 0u);  // 12 bytes > 8
  EXPECT_EQ(regGetDword(HKEY_LOCAL_MACHINE, kKey, u"OddSize"), 0u);  // 5 bytes > 4
}

TEST_F(RegistryHelpers, InvalidStoredTextReadsAsEmptyUtf8) {
  // The bytes 00 D8 are the unit D800 in little-endian order, followed by a terminator.
  storeRaw(u"Surrogate", REG_SZ, std::string("\x00\xD8\0\0", 4));  // an unpaired high surrogate
  EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, kKey, u"Surrogate"), std::u16string(1, u'\xD800'));
  // The wide getter hands the unit on unchanged, but a lone surrogate has no UTF-8 form, so the
  // whole text becomes empty.
  EXPECT_EQ(regGetStringUtf8(HKEY_LOCAL_MACHINE, kKey, u"Surrogate"), "");
}

TEST_F(RegistryHelpers, MultiStringsSplitAtTerminators) {
  // The lengths are given because the texts contain zero bytes, at which a plain literal would
  // end. The second case keeps the empty string in the middle, so reading must not stop at the
  // first pair of zeros; only the closing terminator is dropped. Two zeros alone give an empty
  // list, not a list with one empty string.
  struct Case {
    std::string stored;  // narrow, as written through the ANSI call
    std::vector<std::string> expected;
  } cases[] = {
      {std::string("one\0two\0\0", 9), {"one", "two"}},
      {std::string("one\0\0three\0\0", 12), {"one", "", "three"}},
      {std::string("one\0two", 7), {"one", "two"}},  // no terminator stored
      {std::string("\0\0", 2), {}},
  };
  HKEY key = nullptr;
  ASSERT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  for (const auto& c : cases) {
    // The ANSI call converts text types to UTF-16 before storing, so the getter has to convert
    // back.
    ASSERT_EQ(RegSetValueExA(key, "Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(c.stored.data()),
                             static_cast<DWORD>(c.stored.size())),
              ERROR_SUCCESS);
    EXPECT_EQ(regGetMultiStringAnsi(HKEY_LOCAL_MACHINE, kKey, "Multi"), c.expected) << c.stored.size();
  }
  RegCloseKey(key);
}

TEST_F(RegistryHelpers, BinaryReadsTellTheNeededSize) {
  const BYTE bytes[] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(regSetBinary(HKEY_LOCAL_MACHINE, kKey, u"Blob", bytes, 5));
  BYTE buffer[8] = {};
  DWORD needed = 0;
  // Room for no bytes, a null buffer and a buffer one byte short all fail yet report 5, so a
  // caller can ask for the size first and then allocate.
  EXPECT_FALSE(regGetBinary(HKEY_LOCAL_MACHINE, kKey, u"Blob", buffer, 0, &needed));
  EXPECT_EQ(needed, 5u);
  EXPECT_FALSE(regGetBinary(HKEY_LOCAL_MACHINE, kKey, u"Blob", nullptr, 8, &needed));
  EXPECT_EQ(needed, 5u);
  EXPECT_FALSE(regGetBinary(HKEY_LOCAL_MACHINE, kKey, u"Blob", buffer, 4, &needed));
  EXPECT_EQ(needed, 5u);
  EXPECT_TRUE(regGetBinary(HKEY_LOCAL_MACHINE, kKey, u"Blob", buffer, 8, &needed));
  EXPECT_EQ(needed, 5u);
  // Compares only the 5 bytes that were stored; the buffer has room for 8.
  EXPECT_EQ(std::string(buffer, buffer + 5), std::string(bytes, bytes + 5));
}

TEST_F(RegistryHelpers, DeleteValueAndKey) {
  ASSERT_TRUE(regSetDword(HKEY_LOCAL_MACHINE, kKey, u"V", 1));
  EXPECT_TRUE(regDeleteValue(HKEY_LOCAL_MACHINE, kKey, u"V"));
  EXPECT_FALSE(regDeleteValue(HKEY_LOCAL_MACHINE, kKey, u"V"));
  HKEY key = nullptr;
  ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, kKey + u"\\Child\\Grandchild", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // A key with a child cannot be deleted this way, so callers must go from the bottom up or use
  // regDeleteTree. The status is returned as it is, which lets them tell this case from a missing
  // key.
  EXPECT_EQ(regDeleteKey(HKEY_LOCAL_MACHINE, kKey + u"\\Child"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(regDeleteKey(HKEY_LOCAL_MACHINE, kKey + u"\\Child\\Grandchild"), ERROR_SUCCESS);
  EXPECT_EQ(regDeleteKey(HKEY_LOCAL_MACHINE, kKey + u"\\Child\\Grandchild"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryHelpers, DeleteTreeRemovesNestedKeysAndAcceptsAMissingOne) {
  for (const char16_t* path : {u"\\A\\B\\C", u"\\A\\B\\D", u"\\A\\E", u"\\F"}) {
    HKEY key = nullptr;
    ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, kKey + path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // 4 bytes: the letter and its terminator. The value makes each key non-empty, which must not
    // stop the delete.
    RegSetValueExW(key, u"V", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"x"), 4);
    RegCloseKey(key);
  }
  // The trailing backslash must not matter: the path still names A and everything under it.
  EXPECT_TRUE(regDeleteTree(HKEY_LOCAL_MACHINE, kKey + u"\\A\\"));
  HKEY key = nullptr;
  EXPECT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, kKey + u"\\A", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // The sibling F must survive, since only the tree under A was named.
  EXPECT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, kKey + u"\\F", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // Unlike regDeleteKey, a missing key counts as success, because what the caller wants is already
  // so.
  EXPECT_TRUE(regDeleteTree(HKEY_LOCAL_MACHINE, kKey + u"\\A"));  // already gone
  EXPECT_TRUE(regDeleteTree(HKEY_LOCAL_MACHINE, kKey));
}

TEST_F(RegistryHelpers, DeleteTreeRefusesPathsThatDoNotFitRatherThanCutThem) {
  // A key whose path is exactly one unit too long: cut, it would name its
  // parent, whose other children must survive.
  std::u16string parent = kKey;  // 517 units in names of at most 200
  while (parent.size() < 517) parent += u"\\" + std::u16string(std::min<size_t>(200, 516 - parent.size()), u'p');
  // Traced from the 19 units of kKey: a backslash and 200 more give 220, then 421, and a last name
  // of 95 gives 421 + 96 = 517.
  ASSERT_EQ(parent.size(), 517u);
  HKEY key = nullptr;
  // This path has 520 units and the one ending in "abc" has 521. Cut by one unit, the second would
  // name this key, and the delete would hit the wrong tree.
  ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, parent + u"\\ab", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, parent + u"\\abc\\x", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_FALSE(regDeleteTree(HKEY_LOCAL_MACHINE, parent + u"\\abc"));  // 521 units
  // The neighbour "ab" is still there, so the long path was refused and not shortened.
  EXPECT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, parent + u"\\ab", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // A tree whose child path would not fit stays whole, too.
  EXPECT_FALSE(regDeleteTree(HKEY_LOCAL_MACHINE, parent));
  // The parent's own 517 units fit; the child at 521 does not. The grandchild is still there, so
  // the call gave up before it deleted that branch.
  EXPECT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, parent + u"\\abc\\x", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(RegistryHelpers, A32BitProgramFindsKeysInEitherView) {
  HKEY key = nullptr;
  // Both keys are made with the Windows call and before the switch to 32 bits, while each path
  // still names the place it spells out. Each exists in one view only, so a lookup in the other
  // must miss it.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\HelperTest\\Only64", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\HelperTest32", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  platform::setProcessBitnessForTesting(32);

  // A 32-bit program's own view of SOFTWARE lies under WOW6432Node, where this key does not exist,
  // so the helper has to reach the 64-bit view.
  EXPECT_TRUE(regSetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\HelperTest\\Only64", u"V", 64));
  EXPECT_TRUE(regSetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\HelperTest32", u"V", 32));  // through the fallback
  EXPECT_EQ(regGetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\HelperTest\\Only64", u"V"), 64u);
  EXPECT_EQ(regGetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\HelperTest32", u"V"), 32u);
  // The default-view variants see the program's own view only.
  EXPECT_EQ(regGetDwordDefaultView(HKEY_LOCAL_MACHINE, u"SOFTWARE\\HelperTest\\Only64", u"V"), 0u);
  // The default view suffices here because the key lies in the 32-bit part.
  EXPECT_EQ(regGetDwordDefaultView(HKEY_LOCAL_MACHINE, u"SOFTWARE\\HelperTest32", u"V"), 32u);

  // Back at 64 bits the full path is read as written, which shows where the 32-bit program's value
  // really went.
  platform::setProcessBitnessForTesting(64);
  EXPECT_EQ(regGetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\HelperTest32", u"V"), 32u);
  // Cleaned up by hand, because SetUp clears only kKey and this key lies outside it.
  EXPECT_TRUE(regDeleteTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\HelperTest32"));
}

}  // namespace
