/*
 * Exercises the registry calls within one process: exact bytes and sizes of values, case of names,
 * enumeration, deletion, access rights, narrow text and the 32-bit and 64-bit views of SOFTWARE.
 * Most tests create a key of their own, act on it through one or more handles and compare the
 * returned codes and data. Tests that pose as a 32-bit or 64-bit program change a setting of the
 * whole process, which has to be put back to 0 before the next test. One test expects exactly
 * SOFTWARE and SYSTEM at the top of the machine hive, so others should create their machine keys
 * below those.
 */
#include <gtest/gtest.h>
#include <platform/machine_root.h>
#include <winerror.h>
#include <winreg.h>

#include <string>
#include <vector>

#include "registry_test_support.h"

namespace {

using registry_test::create;
using registry_test::getDword;
using registry_test::Key;
using registry_test::setBytes;
using registry_test::setDword;

// Two bytes per unit, in the machine's own byte order. No terminator is added: a caller who wants
// one stored includes it in the text.
std::string bytesOf(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// Lists names in the order the registry gives them. Only ERROR_NO_MORE_ITEMS is a normal end; any
// other error is recorded as a failure and also ends the loop, which would otherwise never stop on
// a lasting error.
std::vector<std::u16string> subKeysOf(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    // Capacity in, name length without terminator out. Set anew each round, or a short name would
    // leave too little room for a longer one after it.
    DWORD length = 256;
    const LSTATUS rc = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, ERROR_SUCCESS);
    if (rc != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

TEST(Registry, ValuesKeepTheirTypeAndExactBytes) {
  Key key;
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test\\Values", &key), ERROR_SUCCESS);
  const std::string unterminated = bytesOf(u"abc");  // no terminator given, none added
  struct Case {
    const char16_t* name;
    DWORD type;
    std::string bytes;
  } cases[] = {
      {u"Text", REG_SZ, bytesOf(std::u16string(u"abc\0", 4))},
      {u"Unterminated", REG_SZ, unterminated},
      {u"Number", REG_DWORD, std::string("\x07\0\0\0", 4)},
      {u"Empty", REG_BINARY, ""},
      {u"", REG_MULTI_SZ, bytesOf(std::u16string(u"a\0b\0\0", 5))},  // the key's default value
  };
  // All values are written before the first is read, so a write that disturbs another value is
  // noticed.
  for (const auto& c : cases) ASSERT_EQ(setBytes(key.get(), c.name, c.type, c.bytes), ERROR_SUCCESS);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    char buffer[64] = {};
    // 99 is none of the types used, so the check below fails if the call leaves the type
    // unwritten.
    DWORD type = 99, size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExW(key.get(), c.name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    // Built with the returned size, so zeros inside and at the end count in the comparison.
    EXPECT_EQ(std::string(buffer, size), c.bytes);
  }
  // A null name is the default value too.
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key.get(), nullptr, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  // The default value written above is "a", "b" and the list's end: 5 units of 2 bytes, 10 bytes.
  EXPECT_EQ(size, 10u);
}

// The stored text is "hello" with its terminator, 6 units or 12 bytes. The cases try no buffer,
// then sizes below, at and above 12.
TEST(Registry, SizeProtocolOfValueQueries) {
  Key key;
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test\\Sizes", &key), ERROR_SUCCESS);
  ASSERT_EQ(setBytes(key.get(), u"Text", REG_SZ, bytesOf(std::u16string(u"hello\0", 6))), ERROR_SUCCESS);
  BYTE buffer[32];
  struct Case {
    BYTE* data;
    DWORD given;
    LSTATUS expected;
  } cases[] = {
      {nullptr, 0, ERROR_SUCCESS},   // no buffer: the size
      {buffer, 0, ERROR_MORE_DATA},  // a size query with a dummy buffer
      {buffer, 11, ERROR_MORE_DATA},
      {buffer, 12, ERROR_SUCCESS},
      {buffer, 32, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    DWORD size = c.given, type = 0;
    EXPECT_EQ(RegQueryValueExW(key.get(), u"Text", nullptr, &type, c.data, &size), c.expected) << c.given;
    // The full size comes back even when the buffer is too small: given 11, the caller gets
    // ERROR_MORE_DATA and 12, enough to call again. The type is reported as well.
    EXPECT_EQ(size, 12u) << c.given;
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << c.given;
  }
  DWORD size = 32;
  EXPECT_EQ(RegQueryValueExW(key.get(), u"Missing", nullptr, nullptr, buffer, &size), ERROR_FILE_NOT_FOUND);
  // A buffer without a size is refused, since the call could not know how much fits.
  EXPECT_EQ(RegQueryValueExW(key.get(), u"Text", nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
  Key missing;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test\\Nowhere", 0, KEY_READ, missing.out()),
            ERROR_FILE_NOT_FOUND);
  // A failed open leaves no handle behind.
  EXPECT_EQ(missing.get(), nullptr);
}

TEST(Registry, NamesIgnoreCaseAndKeepTheFirstSpelling) {
  Key first, second;
  DWORD disposition = 0;
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\CaseTest", &first, KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  // Each part of the path differs in case from the first call, yet the existing key is opened.
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"Software\\casetest", &second, KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  // SYSTEM holds the values every computer starts with.
  EXPECT_EQ(subKeysOf(HKEY_LOCAL_MACHINE), (std::vector<std::u16string>{u"SOFTWARE", u"SYSTEM"}));

  ASSERT_EQ(setDword(first.get(), u"MixedCase", 1), ERROR_SUCCESS);
  ASSERT_EQ(setDword(second.get(), u"MIXEDCASE", 2), ERROR_SUCCESS);  // the same value
  DWORD value = 0;
  EXPECT_EQ(getDword(first.get(), u"mixedcase", &value), ERROR_SUCCESS);
  // The second write replaced the data, while the enumeration below still gives the spelling of
  // the first.
  EXPECT_EQ(value, 2u);
  char16_t name[32];
  DWORD length = 32;
  ASSERT_EQ(RegEnumValueW(first.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, length), u"MixedCase");
  // Index 1 is already past the end: the two spellings made one value, not two.
  EXPECT_EQ(RegEnumValueW(first.get(), 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST(Registry, CreateMakesIntermediateKeysAndRefusesWhatItCannotKeep) {
  Key leaf, middle;
  DWORD disposition = 0;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Software\\A\\B\\C", &leaf, KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  // B was never created by name; opening it shows that the call for C made the keys on the way.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\A\\B", 0, KEY_READ, middle.out()), ERROR_SUCCESS);
  Key refused;
  // A volatile key would have to vanish at restart; the call refuses the option rather than make
  // an ordinary key.
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\V", 0, nullptr, 1 /* volatile */, KEY_ALL_ACCESS, nullptr,
                            refused.out(), nullptr),
            ERROR_INVALID_PARAMETER);
  // A path is relative to its root key, so a leading backslash is an error and is not skipped.
  EXPECT_EQ(create(HKEY_CURRENT_USER, u"\\Software", &refused), ERROR_BAD_PATHNAME);
}

TEST(Registry, SubkeysEnumerateSortedAndIndexZeroFollowsDeletions) {
  Key parent;
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Enum", &parent), ERROR_SUCCESS);
  // Created out of order, so the sorted list below cannot be mere creation order.
  for (const char16_t* name : {u"delta", u"Alpha", u"charlie", u"Bravo"}) {
    Key child;
    ASSERT_EQ(create(parent.get(), name, &child), ERROR_SUCCESS);
  }
  EXPECT_EQ(subKeysOf(parent.get()), (std::vector<std::u16string>{u"Alpha", u"Bravo", u"charlie", u"delta"}));

  char16_t small[5];
  DWORD length = 5;  // "Alpha" needs six units with its terminator
  EXPECT_EQ(RegEnumKeyExW(parent.get(), 0, small, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  std::vector<std::u16string> deleted;
  // The index stays 0 because each deletion moves the next key down. With a rising index keys
  // would be skipped: once Alpha is gone, index 1 is charlie and Bravo is missed.
  for (;;) {
    char16_t name[64];
    DWORD size = 64;
    const LSTATUS rc = RegEnumKeyExW(parent.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    deleted.emplace_back(name, size);
    ASSERT_EQ(RegDeleteKeyW(parent.get(), name), ERROR_SUCCESS);
  }
  EXPECT_EQ(deleted, (std::vector<std::u16string>{u"Alpha", u"Bravo", u"charlie", u"delta"}));
}

TEST(Registry, KeyWithSubkeysIsNotDeletedButATreeIs) {
  Key leaf;
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree\\Branch\\Leaf", &leaf), ERROR_SUCCESS);
  ASSERT_EQ(setDword(leaf.get(), u"Value", 1), ERROR_SUCCESS);
  // Both delete calls refuse a key that has subkeys, at the top of the tree and in its middle; the
  // leaf is then opened to show that nothing was removed on the way.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree\\Branch", KEY_WOW64_64KEY, 0), ERROR_ACCESS_DENIED);
  Key still;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree\\Branch\\Leaf", 0, KEY_READ, still.out()),
            ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree"), ERROR_SUCCESS);
  Key gone;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree", 0, KEY_READ, gone.out()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree"), ERROR_FILE_NOT_FOUND);

  // Handles to deleted keys fail, even when a key of the same name returns.
  DWORD value = 0;
  // leaf was opened before the tree was deleted. Its handle is still known, so the error is that
  // the key is gone and not ERROR_INVALID_HANDLE.
  EXPECT_EQ(getDword(leaf.get(), u"Value", &value), ERROR_KEY_DELETED);
  EXPECT_EQ(setDword(leaf.get(), u"Value", 2), ERROR_KEY_DELETED);
  Key again;
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree\\Branch\\Leaf", &again), ERROR_SUCCESS);
  EXPECT_EQ(getDword(leaf.get(), u"Value", &value), ERROR_KEY_DELETED);
  // The new key starts empty: the value of the deleted one does not come back with the name.
  EXPECT_EQ(getDword(again.get(), u"Value", &value), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, DeleteTreeWithoutASubkeyEmptiesTheKey) {
  Key key, child;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Software\\Emptied", &key), ERROR_SUCCESS);
  ASSERT_EQ(create(key.get(), u"Child", &child), ERROR_SUCCESS);
  ASSERT_EQ(setDword(key.get(), u"Value", 1), ERROR_SUCCESS);
  // With a null subkey the children and values go but the key stays, which is why the handle still
  // answers the query below.
  EXPECT_EQ(RegDeleteTreeW(key.get(), nullptr), ERROR_SUCCESS);
  // Start values other than 0, so that the zeros expected below must have been written by the
  // call.
  DWORD subKeys = 9, values = 9;
  ASSERT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 0u);
}

TEST(Registry, QueryInfoKeyGivesCountsAndLongestNames) {
  Key key;
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Info", &key), ERROR_SUCCESS);
  for (const char16_t* name : {u"ab", u"abcdefg", u"abcd"}) {
    Key child;
    ASSERT_EQ(create(key.get(), name, &child), ERROR_SUCCESS);
  }
  ASSERT_EQ(setDword(key.get(), u"Short", 1), ERROR_SUCCESS);
  ASSERT_EQ(setBytes(key.get(), u"LongerName", REG_BINARY, std::string(40, 'x')), ERROR_SUCCESS);
  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
  FILETIME written{};
  ASSERT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values,
                             &maxValueName, &maxValue, nullptr, &written),
            ERROR_SUCCESS);
  // Longest name and largest data are taken separately over all entries: "abcdefg" is 7 units,
  // "LongerName" 10, both without terminator, and 40 bytes of data outweigh the 4 of the DWORD.
  EXPECT_EQ(subKeys, 3u);
  EXPECT_EQ(maxSubKey, 7u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxValueName, 10u);
  EXPECT_EQ(maxValue, 40u);
  // A FILETIME counts 100 ns steps from 1601, and its low half wraps about every seven minutes, so
  // any real time has a high half other than 0.
  EXPECT_NE(written.dwHighDateTime, 0u);
}

TEST(Registry, DeleteValue) {
  Key key;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Software\\DeleteValue", &key), ERROR_SUCCESS);
  ASSERT_EQ(setDword(key.get(), u"Value", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key.get(), u"VALUE"), ERROR_SUCCESS);
  // The first call, in another case, removed the value, so the same name is now missing.
  EXPECT_EQ(RegDeleteValueW(key.get(), u"Value"), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, AnsiCallsConvertTextAndKeepOtherTypes) {
  Key key;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Software\\Ansi", &key), ERROR_SUCCESS);
  const std::string text = "d\xC3\xA9j\xC3\xA0";  // "déjà" in UTF-8, 6 bytes + terminator
  // The size is in narrow bytes and includes the terminator, 6 + 1. Text is stored as UTF-16, as
  // the wide query below shows.
  ASSERT_EQ(RegSetValueExA(key.get(), "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), 7),
            ERROR_SUCCESS);
  // The same two bytes as an "é" in the text, but as binary data they must come back unconverted.
  ASSERT_EQ(RegSetValueExA(key.get(), "Raw", 0, REG_BINARY, reinterpret_cast<const BYTE*>("\xC3\xA9"), 2),
            ERROR_SUCCESS);

  char16_t wide[8] = {};
  DWORD size = sizeof wide;
  ASSERT_EQ(RegQueryValueExW(key.get(), u"text", nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 10u);  // four UTF-16 units and the terminator
  EXPECT_EQ(std::u16string(wide), u"d\u00e9j\u00e0");

  char narrow[16] = {};
  // Size 0 with a buffer present is still a size query: it fails with ERROR_MORE_DATA and leaves
  // the needed 7, which the next call passes on as its capacity, an exact fit.
  size = 0;
  EXPECT_EQ(RegQueryValueExA(key.get(), "Text", nullptr, nullptr, reinterpret_cast<BYTE*>(narrow), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 7u);  // the size in narrow bytes
  ASSERT_EQ(RegQueryValueExA(key.get(), "Text", nullptr, nullptr, reinterpret_cast<BYTE*>(narrow), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(narrow), text);
  size = sizeof narrow;
  ASSERT_EQ(RegQueryValueExA(key.get(), "Raw", nullptr, nullptr, reinterpret_cast<BYTE*>(narrow), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(narrow, size), "\xC3\xA9");
}

TEST(Registry, BadHandlesAndMissingRights) {
  // A number that no call here returned as a handle.
  const HKEY bogus = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x4444));
  DWORD value = 0;
  EXPECT_EQ(getDword(bogus, u"Value", &value), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(bogus), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);

  Key made;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Software\\Rights", &made), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(made.get()), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(bogus), ERROR_INVALID_HANDLE);
  // Plain handles instead of Key, because the results of closing them are part of the test.
  HKEY reader = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Rights", 0, KEY_READ, &reader), ERROR_SUCCESS);
  EXPECT_EQ(setDword(reader, u"Value", 1), ERROR_ACCESS_DENIED);
  // No such value exists, as the write above was refused; the missing right is reported ahead of
  // the missing value.
  EXPECT_EQ(RegDeleteValueW(reader, u"Value"), ERROR_ACCESS_DENIED);
  HKEY writer = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Rights", 0, KEY_SET_VALUE, &writer), ERROR_SUCCESS);
  EXPECT_EQ(setDword(writer, u"Value", 1), ERROR_SUCCESS);
  // The right to set values does not include reading them, not even one written through the same
  // handle.
  EXPECT_EQ(getDword(writer, u"Value", &value), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(reader), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(writer), ERROR_SUCCESS);
  // The number is no longer valid after the first close, so a second one reports an error.
  EXPECT_EQ(RegCloseKey(writer), ERROR_INVALID_HANDLE);
}

TEST(Registry, ClassesRootIsTheMachineClassesKey) {
  Key classes;
  ASSERT_EQ(create(HKEY_CLASSES_ROOT, u".test", &classes), ERROR_SUCCESS);
  Key machine;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.test", 0, KEY_READ | KEY_WOW64_64KEY,
                          machine.out()),
            ERROR_SUCCESS);
  // Acts as a 32-bit program from here. The key made before is still found without a view flag, so
  // both kinds of program share the classes.
  platform::setProcessBitnessForTesting(32);
  Key shared;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u".TEST", 0, KEY_READ, shared.out()), ERROR_SUCCESS);
  // Put back by hand, as this test has no fixture. The check before it is an EXPECT_EQ so that a
  // failure still gets here.
  platform::setProcessBitnessForTesting(0);
  Key none;
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"Anyone", 0, KEY_READ, none.out()), ERROR_FILE_NOT_FOUND);
  // Under HKEY_USERS a missing key is reported as such when opened, but making one is denied.
  EXPECT_EQ(create(HKEY_USERS, u"Anyone", &none), ERROR_ACCESS_DENIED);
}

// The two views of HKEY_LOCAL_MACHINE\SOFTWARE.
class RegistryViews : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so a test that stops early does not leave its bitness to the
  // next one.
  void TearDown() override { platform::setProcessBitnessForTesting(0); }

  // Tells only whether the path can be opened; the key is closed again at once. view is 0 for the
  // program's own view, or the KEY_WOW64 flags.
  static LSTATUS openIn(const char16_t* path, REGSAM view) {
    HKEY key = nullptr;
    const LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key);
    if (rc == ERROR_SUCCESS) RegCloseKey(key);
    return rc;
  }
};

TEST_F(RegistryViews, A32BitProgramSeesItsOwnViewUnlessItAsksFor64Bits) {
  Key only64, only32;
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Only64", &only64), ERROR_SUCCESS);
  // Names the 32-bit branch outright, so this key can be made before the process poses as a 32-bit
  // program.
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\Only32", &only32), ERROR_SUCCESS);

  platform::setProcessBitnessForTesting(32);
  // Without a flag SOFTWARE now leads to SOFTWARE\WOW6432Node: Only64 is missing there and Only32
  // is found. KEY_WOW64_64KEY turns both answers round.
  EXPECT_EQ(openIn(u"SOFTWARE\\Only64", 0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(openIn(u"SOFTWARE\\Only64", KEY_WOW64_64KEY), ERROR_SUCCESS);
  EXPECT_EQ(openIn(u"Software\\Only32", 0), ERROR_SUCCESS);
  EXPECT_EQ(openIn(u"SOFTWARE\\Only32", KEY_WOW64_64KEY), ERROR_FILE_NOT_FOUND);

  // What a 32-bit program creates lands in its own view.
  Key made;
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Made32", &made), ERROR_SUCCESS);
  // Looks at the result as a 64-bit program, to which the redirected key shows under its full
  // path.
  platform::setProcessBitnessForTesting(64);
  EXPECT_EQ(openIn(u"SOFTWARE\\WOW6432Node\\Made32", 0), ERROR_SUCCESS);
  EXPECT_EQ(openIn(u"SOFTWARE\\Made32", 0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(openIn(u"SOFTWARE\\Made32", KEY_WOW64_32KEY), ERROR_SUCCESS);
  // The two flags contradict each other, and neither wins.
  EXPECT_EQ(openIn(u"SOFTWARE\\Made32", KEY_WOW64_32KEY | KEY_WOW64_64KEY), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryViews, RelativeOpensFromSoftwareFollowTheViewOfEachCall) {
  Key only64;
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Relative", &only64), ERROR_SUCCESS);
  platform::setProcessBitnessForTesting(32);
  HKEY software = nullptr;
  // Opened in the 64-bit view by a 32-bit program, to see whether the handle passes that view on.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ | KEY_WOW64_64KEY, &software), ERROR_SUCCESS);
  Key child;
  EXPECT_EQ(RegOpenKeyExW(software, u"Relative", 0, KEY_READ | KEY_WOW64_64KEY, child.out()), ERROR_SUCCESS);
  Key redirected;
  // It does not: without the flag this call looks in the 32-bit view, where Relative was never
  // made, though the handle came from the 64-bit one.
  EXPECT_EQ(RegOpenKeyExW(software, u"Relative", 0, KEY_READ, redirected.out()), ERROR_FILE_NOT_FOUND);
  RegCloseKey(software);

  // The user's hive has one view only.
  Key user;
  // Made while posing as a 32-bit program and opened below as a 64-bit one, by the same path and
  // without a flag.
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Software\\Shared", &user), ERROR_SUCCESS);
  platform::setProcessBitnessForTesting(64);
  Key same;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Shared", 0, KEY_READ, same.out()), ERROR_SUCCESS);
}

}  // namespace
