// An open registry key for the stand-in's own processes (the spooler, the
// service manager), closed when it goes, with the value reads and writes
// they share.
#pragma once

#include <winreg.h>

#include <string>
#include <vector>

namespace platform {

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (key_) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  bool open(HKEY parent, const std::u16string& path, REGSAM access) {
    return RegOpenKeyExW(parent, path.c_str(), 0, access, &key_) == ERROR_SUCCESS;
  }
  bool create(HKEY parent, const std::u16string& path) {
    return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key_,
                           nullptr) == ERROR_SUCCESS;
  }

  HKEY get() const { return key_; }
  HKEY* out() { return &key_; }

  // A value's bytes and type; empty when it is missing.
  std::vector<BYTE> bytes(const char16_t* value, DWORD* type = nullptr) const;
  // A text value without its terminators; empty when missing.
  std::u16string text(const char16_t* value) const;
  // A REG_DWORD, or the fallback when missing or of another type.
  DWORD number(const char16_t* value, DWORD fallback) const;

  bool setText(const char16_t* value, const std::u16string& text, DWORD type = REG_SZ);
  bool setNumber(const char16_t* value, DWORD number);
  // Writes the bytes, or removes the value when they are empty.
  bool setBytes(const char16_t* value, const std::vector<BYTE>& data);

 private:
  HKEY key_ = nullptr;
};

}  // namespace platform
