#include "user_devmodes.h"

#include <winerror.h>
#include <winreg.h>

#include "printer_store.h"

namespace platform::spooler {
namespace {

std::u16string keyOf(const std::u16string& printer) {
  return std::u16string(kPrintersKey) + u"\\" + printer + u"\\PerUserDevModes";
}

std::u16string valueOf(uint32_t uid) {
  std::u16string name;
  for (char c : std::to_string(uid)) name += static_cast<char16_t>(c);
  return name;
}

}  // namespace

Bytes readUserDevMode(const std::u16string& printer, uint32_t uid) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyOf(printer).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  DWORD size = 0, type = 0;
  Bytes data;
  const auto value = valueOf(uid);
  if (RegQueryValueExW(key, value.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    data.resize(size);
    if (RegQueryValueExW(key, value.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) data.clear();
  }
  RegCloseKey(key);
  return data;
}

bool writeUserDevMode(const std::u16string& printer, uint32_t uid, const Bytes& devMode) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyOf(printer).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const auto value = valueOf(uid);
  const LONG rc = devMode.empty() ? RegDeleteValueW(key, value.c_str())
                                  : RegSetValueExW(key, value.c_str(), 0, REG_BINARY, devMode.data(),
                                                   static_cast<DWORD>(devMode.size()));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS || (devMode.empty() && rc == ERROR_FILE_NOT_FOUND);
}

}  // namespace platform::spooler
