/*
 * Reads and writes a key's values as bytes, text or numbers through the registry calls. Both typed
 * readers go through bytes(), which returns nothing on failure, so text() then gives an empty
 * string and number() its fallback. The setters report success as a bool.
 */
#include <platform/registry_key.h>

namespace platform {

std::vector<BYTE> RegistryKey::bytes(const char16_t* value, DWORD* type) const {
  DWORD size = 0, kind = 0;
  if (RegQueryValueExW(key_, value, nullptr, &kind, nullptr, &size) != ERROR_SUCCESS) return {};
  std::vector<BYTE> data(size);
  // If the value grows between the two calls, this one fails and the result is empty; if it
  // shrinks, the resize below trims it.
  if (RegQueryValueExW(key_, value, nullptr, &kind, data.data(), &size) != ERROR_SUCCESS) return {};
  data.resize(size);
  if (type) *type = kind;
  return data;
}

std::u16string RegistryKey::text(const char16_t* value) const {
  const auto data = bytes(value);
  std::u16string text(data.size() / 2, u'\0');
  // Joins units low byte first: 0x41 0x00 gives u'A'. An odd last byte is ignored.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

DWORD RegistryKey::number(const char16_t* value, DWORD fallback) const {
  DWORD type = 0;
  const auto data = bytes(value, &type);
  if (type != REG_DWORD || data.size() != 4) return fallback;
  return static_cast<DWORD>(data[0]) | (static_cast<DWORD>(data[1]) << 8) | (static_cast<DWORD>(data[2]) << 16) |
         (static_cast<DWORD>(data[3]) << 24);
}

bool RegistryKey::setText(const char16_t* value, const std::u16string& text, DWORD type) {
  // The terminator is counted, so "Run" takes 8 bytes.
  return RegSetValueExW(key_, value, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * 2)) == ERROR_SUCCESS;
}

bool RegistryKey::setNumber(const char16_t* value, DWORD number) {
  return RegSetValueExW(key_, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4) == ERROR_SUCCESS;
}

bool RegistryKey::setBytes(const char16_t* value, const std::vector<BYTE>& data) {
  if (data.empty()) {
    const LONG rc = RegDeleteValueW(key_, value);
    // A value that was already missing counts as removed.
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
  }
  return RegSetValueExW(key_, value, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}

}  // namespace platform
