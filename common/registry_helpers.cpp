/*
 * Reads, writes, creates and deletes registry keys and values through a few shared helpers, which
 * the public functions call with a value type and a view. In a typical call openKey picks the
 * view, a ScopedKey takes the handle, one value is queried or set, and the handle closes on
 * return. Setters report failure as false; the number and text getters turn it into 0 or empty
 * text, so their callers cannot tell a missing value from one that holds 0 or nothing. Tree
 * deletion is recursive and works on a single path buffer that each level extends and restores.
 */
#include "common/registry_helpers.h"

#include <cstring>
#include <stdexcept>

#include "common/string_helpers.h"

namespace {

// Default is the view of the calling process, which for a 32-bit program on 64-bit Windows is the
// 32-bit one.
enum class View { SixtyFourFirst, Default };

// Any failure of the 64-bit attempt, not just a missing key, leads to the second one, so a failure
// code describes the default view. A key present in both views is taken from the 64-bit one, even
// if the wanted value exists only in its twin.
LSTATUS openKey(HKEY root, const std::u16string& keyPath, DWORD options, REGSAM access, View view, HKEY* key) {
  if (view == View::SixtyFourFirst &&
      RegOpenKeyExW(root, keyPath.c_str(), options, access | KEY_WOW64_64KEY, key) == ERROR_SUCCESS)
    return ERROR_SUCCESS;
  return RegOpenKeyExW(root, keyPath.c_str(), options, access, key);
}

// The size is in bytes and goes to the registry as given. Opening asks for KEY_ALL_ACCESS, so a
// caller without full rights to the key gets false even if it may set values there.
bool setValue(HKEY root, const std::u16string& keyPath, const std::u16string& valueName, DWORD type,
              const void* data, DWORD size, View view) {
  ScopedKey key;
  if (openKey(root, keyPath, 0, KEY_ALL_ACCESS, view, key.receive()) != ERROR_SUCCESS) return false;
  return RegSetValueExW(key.get(), valueName.c_str(), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

bool setText(HKEY root, const std::u16string& keyPath, const std::u16string& valueName, const std::u16string& text,
             View view) {
  // The registry call wants bytes with the terminator counted: "abc" is (3 + 1) * 2 = 8.
  const auto size = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
  return setValue(root, keyPath, valueName, REG_SZ, text.c_str(), size, view);
}

bool setTextUtf8(HKEY root, const std::u16string& keyPath, const std::u16string& valueName, const std::string& text,
                 View view) {
  try {
    // The conversion runs before the key is opened, so text that cannot be converted leaves the
    // stored value as it was.
    return setText(root, keyPath, valueName, utf8ToWide(text), view);
  } catch (const std::range_error&) {
    return false;
  }
}

// Reads a number of at most sizeof(T) bytes; a larger value gives 0.
template <typename T>
T getNumber(HKEY root, const std::u16string& keyPath, const std::u16string& valueName, View view) {
  ScopedKey key;
  if (openKey(root, keyPath, 0, KEY_READ, view, key.receive()) != ERROR_SUCCESS) return 0;
  // The 0 matters for a value shorter than T: a REG_DWORD of 5 read as ULONGLONG fills the low
  // four bytes, the high four stay 0, and the result is 5. The stored type is not checked.
  T value = 0;
  DWORD size = sizeof value;
  // size goes in as the room in value. An 8-byte value read as DWORD answers ERROR_MORE_DATA and
  // so ends as 0, not as its low half.
  if (RegQueryValueExW(key.get(), valueName.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
      ERROR_SUCCESS)
    return 0;
  return value;
}

// The value's size, asked with a dummy buffer so that any non-empty value
// answers ERROR_MORE_DATA; 0 for a missing or empty value.
template <typename Query>
DWORD sizeOf(Query&& query) {
  BYTE dummy = 0;
  DWORD size = 0;
  return query(&dummy, &size) == ERROR_MORE_DATA ? size : 0;
}

// Any value as UTF-16 text. The buffer has a unit more than the data, so a
// value stored without its terminator still reads whole; half a unit at the
// end of an odd-sized value is no character and is dropped.
std::u16string getText(HKEY root, const std::u16string& keyPath, const std::u16string& valueName, View view) {
  ScopedKey key;
  if (openKey(root, keyPath, 0, KEY_READ, view, key.receive()) != ERROR_SUCCESS) return {};
  auto query = [&](BYTE* data, DWORD* size) {
    return RegQueryValueExW(key.get(), valueName.c_str(), nullptr, nullptr, data, size);
  };
  DWORD size = sizeOf(query);
  if (size == 0) return {};
  // Five stored bytes give 5 / 2 + 1 = 3 units, enough for the read; the resize below then keeps
  // the 2 whole units.
  std::u16string buffer(size / sizeof(char16_t) + 1, u'\0');
  // size still holds the first answer, so a value that grew in between fails here and reads as
  // empty; for one that shrank the call sets size to the new length.
  if (query(reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS) return {};
  buffer.resize(size / sizeof(char16_t));
  // Without a terminator find gives npos and substr keeps the whole text. A multi-string value
  // yields just its first element.
  return buffer.substr(0, buffer.find(u'\0'));
}

std::string getTextUtf8(HKEY root, const std::u16string& keyPath, const std::u16string& valueName, View view) {
  try {
    return wideToUtf8(getText(root, keyPath, valueName, view));
  } catch (const std::range_error&) {
    return {};
  }
}

// regDeleteTree works on paths of up to this many units with the terminator
// and on subkey names of up to kSubKeyNameUnits; longer ones fail whole.
constexpr size_t kTreePathUnits = 520;
constexpr DWORD kSubKeyNameUnits = 260;

// Works depth first, since Windows refuses to delete a key that still has subkeys. A level appends
// a child's name for the nested call and cuts it off again, so the caller finds path unchanged on
// return. A failure at some depth stops the whole deletion, and what was deleted before stays
// deleted.
bool deleteTreeRecursive(HKEY root, std::u16string& path) {
  // 519 units and the terminator just fit the limit of 520.
  if (path.size() >= kTreePathUnits) return false;
  // A key without subkeys goes at once. A failure may mean that there are subkeys, so the key is
  // opened to look.
  if (regDeleteKey(root, path) == ERROR_SUCCESS) return true;
  ScopedKey key;
  // A key that is not there counts as deleted; another error, such as denied access, is a failure.
  if (const LSTATUS rc = openKey(root, path, 0, KEY_READ, View::SixtyFourFirst, key.receive()); rc != ERROR_SUCCESS)
    return rc == ERROR_FILE_NOT_FOUND;
  const bool addedSeparator = path.empty() || path.back() != u'\\';
  if (addedSeparator) path += u'\\';
  const size_t parentLength = path.size();
  bool ok = true;
  for (;;) {
    char16_t name[kSubKeyNameUnits];
    // Goes in as the buffer size with the terminator and comes back as the name's length without
    // it, so it is set anew for each name.
    DWORD length = kSubKeyNameUnits;
    // The index stays 0 because the child found there is deleted before the next turn and the rest
    // move down; counting up would skip children. This works only while the deletions succeed, so
    // a failed one must leave the loop or the same child would come up forever.
    if (RegEnumKeyExW(key.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    path.append(name, length);
    ok = path.size() < kTreePathUnits && deleteTreeRecursive(root, path);
    path.resize(parentLength);
    if (!ok) break;
  }
  if (addedSeparator) path.pop_back();
  // The key is still open here; Windows removes a deleted key when its last handle closes, at the
  // latest as this call returns. If the enumeration ended early and subkeys remain, this delete
  // fails and the result is false.
  return ok && regDeleteKey(root, path) == ERROR_SUCCESS;
}

}  // namespace

bool regSetDword(HKEY root, const std::u16string& keyPath, const std::u16string& valueName, DWORD value) {
  return setValue(root, keyPath, valueName, REG_DWORD, &value, sizeof value, View::SixtyFourFirst);
}

bool regSetQword(HKEY root, const std::u16string& keyPath, const std::u16string& valueName, ULONGLONG value) {
  return setValue(root, keyPath, valueName, REG_QWORD, &value, sizeof value, View::SixtyFourFirst);
}

bool regSetString(HKEY root, const std::u16string& keyPath, const std::u16string& valueName,
                  const std::u16string& text) {
  return setText(root, keyPath, valueName, text, View::SixtyFourFirst);
}

bool regSetStringUtf8(HKEY root, const std::u16string& keyPath, const std::u16string& valueName,
                      const std::string& text) {
  return setTextUtf8(root, keyPath, valueName, text, View::SixtyFourFirst);
}

bool regSetStringAnsi(HKEY root, const std::u16string& keyPath, const std::string& valueName,
                      const std::string& text) {
  ScopedKey key;
  if (openKey(root, keyPath, 0, KEY_ALL_ACCESS, View::Default, key.receive()) != ERROR_SUCCESS) return false;
  // The ANSI call converts the text from the system code page to UTF-16 for storage. The size is
  // in bytes with the terminator: 4 for "abc".
  return RegSetValueExA(key.get(), valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

bool regSetBinary(HKEY root, const std::u16string& keyPath, const std::u16string& valueName, const BYTE* bytes,
                  DWORD count) {
  return setValue(root, keyPath, valueName, REG_BINARY, bytes, count, View::SixtyFourFirst);
}

DWORD regGetDword(HKEY root, const std::u16string& keyPath, const std::u16string& valueName) {
  return getNumber<DWORD>(root, keyPath, valueName, View::SixtyFourFirst);
}

ULONGLONG regGetQword(HKEY root, const std::u16string& keyPath, const std::u16string& valueName) {
  return getNumber<ULONGLONG>(root, keyPath, valueName, View::SixtyFourFirst);
}

std::u16string regGetString(HKEY root, const std::u16string& keyPath, const std::u16string& valueName) {
  return getText(root, keyPath, valueName, View::SixtyFourFirst);
}

std::string regGetStringUtf8(HKEY root, const std::u16string& keyPath, const std::u16string& valueName) {
  return getTextUtf8(root, keyPath, valueName, View::SixtyFourFirst);
}

std::vector<std::string> regGetMultiStringAnsi(HKEY root, const std::u16string& keyPath,
                                               const std::string& valueName) {
  ScopedKey key;
  if (openKey(root, keyPath, 0, KEY_READ, View::SixtyFourFirst, key.receive()) != ERROR_SUCCESS) return {};
  auto query = [&](BYTE* data, DWORD* size) {
    return RegQueryValueExA(key.get(), valueName.c_str(), nullptr, nullptr, data, size);
  };
  DWORD size = sizeOf(query);
  if (size == 0) return {};
  // The extra byte terminates data that was stored without its terminator.
  std::string data(size + 1, '\0');
  if (query(reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS) return {};
  data.resize(size);
  // The closing terminators end the list; terminators before them separate
  // elements, empty ones included.
  const size_t end = data.find_last_not_of('\0');
  // Data of nothing but terminators is an empty list, not a list of empty elements.
  if (end == std::string::npos) return {};
  std::vector<std::string> elements;
  for (size_t start = 0; start <= end;) {
    // For the bytes a, 0, 0, b, 0, 0 end is 3, and the loop yields "a", an empty element and "b".
    // The min covers a last element stored without a terminator, where find gives npos.
    const size_t stop = std::min(data.find('\0', start), end + 1);
    elements.push_back(data.substr(start, stop - start));
    start = stop + 1;
  }
  return elements;
}

bool regGetBinary(HKEY root, const std::u16string& keyPath, const std::u16string& valueName, BYTE* buffer,
                  DWORD bufferSize, DWORD* neededSize) {
  *neededSize = 0;
  ScopedKey key;
  if (openKey(root, keyPath, 0, KEY_READ, View::SixtyFourFirst, key.receive()) != ERROR_SUCCESS) return false;
  DWORD size = bufferSize;
  // With a null data pointer the call succeeds and reports just the size.
  const LSTATUS rc =
      RegQueryValueExW(key.get(), valueName.c_str(), nullptr, nullptr, bufferSize ? buffer : nullptr, &size);
  // Success without a buffer is a size query and not a read, so it goes on to the line that
  // returns the size with false.
  if (rc == ERROR_SUCCESS && buffer && bufferSize) {
    *neededSize = size;
    return true;
  }
  // ERROR_MORE_DATA sets size to the room needed. After other errors size tells nothing, so the
  // caller keeps the 0 from the start.
  if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) *neededSize = size;
  return false;
}

bool regDeleteValue(HKEY root, const std::u16string& keyPath, const std::u16string& valueName) {
  ScopedKey key;
  // Deleting a value needs just the right to set values, less than the setters ask for.
  if (openKey(root, keyPath, 0, KEY_SET_VALUE, View::SixtyFourFirst, key.receive()) != ERROR_SUCCESS) return false;
  return RegDeleteValueW(key.get(), valueName.c_str()) == ERROR_SUCCESS;
}

LSTATUS regDeleteKey(HKEY root, const std::u16string& keyPath) {
  // There is no second attempt in the default view. The call fails for a key that has subkeys,
  // which deleteTreeRecursive relies on.
  return RegDeleteKeyExW(root, keyPath.c_str(), KEY_WOW64_64KEY, 0);
}

bool regDeleteTree(HKEY root, const std::u16string& keyPath) {
  // The recursion edits the path in place, so it gets a copy.
  std::u16string path = keyPath;
  return deleteTreeRecursive(root, path);
}

LSTATUS regOpenKey(HKEY root, const std::u16string& keyPath, DWORD options, REGSAM access, HKEY* key) {
  return openKey(root, keyPath, options, access, View::SixtyFourFirst, key);
}

// A key that exists is opened with its contents kept. When both attempts fail, the code returned
// is that of the second.
LSTATUS regCreateKey(HKEY root, const std::u16string& keyPath, REGSAM access, HKEY* key) {
  auto create = [&](REGSAM desired) {
    return RegCreateKeyExW(root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, desired, nullptr, key,
                           nullptr);
  };
  if (create(access | KEY_WOW64_64KEY) == ERROR_SUCCESS) return ERROR_SUCCESS;
  return create(access);
}

bool regSetDwordDefaultView(HKEY root, const std::u16string& keyPath, const std::u16string& valueName, DWORD value) {
  return setValue(root, keyPath, valueName, REG_DWORD, &value, sizeof value, View::Default);
}

bool regSetStringDefaultView(HKEY root, const std::u16string& keyPath, const std::u16string& valueName,
                             const std::u16string& text) {
  return setText(root, keyPath, valueName, text, View::Default);
}

bool regSetStringUtf8DefaultView(HKEY root, const std::u16string& keyPath, const std::u16string& valueName,
                                 const std::string& text) {
  return setTextUtf8(root, keyPath, valueName, text, View::Default);
}

DWORD regGetDwordDefaultView(HKEY root, const std::u16string& keyPath, const std::u16string& valueName) {
  return getNumber<DWORD>(root, keyPath, valueName, View::Default);
}

std::u16string regGetStringDefaultView(HKEY root, const std::u16string& keyPath, const std::u16string& valueName) {
  return getText(root, keyPath, valueName, View::Default);
}

std::string regGetStringUtf8DefaultView(HKEY root, const std::u16string& keyPath, const std::u16string& valueName) {
  return getTextUtf8(root, keyPath, valueName, View::Default);
}

std::string regGetStringAnsiDefaultView(HKEY root, const std::string& keyPath, const std::string& valueName) {
  ScopedKey key;
  // Opened directly because openKey takes wide paths; with no view flag in the access rights this
  // is the default view.
  if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_READ, key.receive()) != ERROR_SUCCESS) return {};
  auto query = [&](BYTE* data, DWORD* size) {
    return RegQueryValueExA(key.get(), valueName.c_str(), nullptr, nullptr, data, size);
  };
  DWORD size = sizeOf(query);
  if (size == 0) return {};
  std::string data(size + 1, '\0');
  if (query(reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS) return {};
  data.resize(size);
  return data.substr(0, data.find('\0'));
}
