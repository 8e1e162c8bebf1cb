// Small helpers of the registry tests: an owned key handle and typed writes.
#pragma once

#include <winreg.h>

#include <string>

namespace registry_test {

// Owns one handle and closes it on destruction; copying is deleted because two owners would close
// the same handle twice.
class Key {
 public:
  Key() = default;
  explicit Key(HKEY key) : key_(key) {}
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }
  // Gives the raw slot for an API to fill and closes nothing first, so use it while the key is
  // still empty.
  HKEY* out() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

inline LSTATUS create(HKEY root, const char16_t* path, Key* key, REGSAM access = KEY_ALL_ACCESS,
                      DWORD* disposition = nullptr) {
  return RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key->out(), disposition);
}

inline LSTATUS setDword(HKEY key, const char16_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The size passed in is the room available, four bytes; longer data makes the query fail. The
// stored type is not asked for.
inline LSTATUS getDword(HKEY key, const char16_t* name, DWORD* value) {
  DWORD size = sizeof *value;
  return RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
}

// Stores the bytes as given and adds no terminator.
inline LSTATUS setBytes(HKEY key, const char16_t* name, DWORD type, const std::string& bytes) {
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()));
}

}  // namespace registry_test
