#include "common/registry_subkeys.h"

#include "common/registry_helpers.h"

bool forEachSubkey(HKEY root, const std::u16string& path,
                   const std::function<bool(const std::u16string& name)>& visit) {
  ScopedKey key;
  if (regOpenKey(root, path, 0, KEY_READ, key.receive()) != ERROR_SUCCESS) return false;
  DWORD longestName = 0;
  if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, &longestName, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  // The longest name leaves out its terminator; two units spare as Windows
  // callers customarily allow.
  std::vector<WCHAR> name(longestName + 2);
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(name.size());
    if (RegEnumKeyExW(key.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;  // ERROR_NO_MORE_ITEMS or a failure: the scan ends either way
    if (!visit(std::u16string(name.data(), length))) break;
  }
  return true;
}

void appendSubkeyNames(HKEY root, const std::u16string& path, std::vector<std::u16string>& names) {
  forEachSubkey(root, path, [&](const std::u16string& name) {
    names.push_back(name);
    return true;
  });
}
