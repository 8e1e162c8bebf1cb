#include "service_records.h"

#include <platform/text.h>
#include <winerror.h>
#include <winreg.h>

#include <cstring>

namespace platform::services {
namespace {

const std::u16string kServicesKey = u"SYSTEM\\CurrentControlSet\\Services\\";

// An open registry key, closed when it goes.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The name as its key is spelled: names compare without regard to case
// and keep the spelling they were created with.
std::u16string spelledName(const std::u16string& name) {
  Key services;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey.substr(0, kServicesKey.size() - 1).c_str(), 0, KEY_READ,
                    services.out()) != ERROR_SUCCESS)
    return name;
  WCHAR spelled[260];
  for (DWORD i = 0;; ++i) {
    DWORD length = 260;
    if (RegEnumKeyExW(services.get(), i, spelled, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      return name;
    if (equalsNoCase(std::u16string_view(spelled, length), name)) return std::u16string(spelled, length);
  }
}

bool openService(const std::u16string& name, REGSAM access, Key* key) {
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kServicesKey + name).c_str(), 0, access, key->out()) == ERROR_SUCCESS;
}

DWORD readDword(HKEY key, const char16_t* value, DWORD fallback) {
  DWORD data = 0, size = sizeof data, type = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return fallback;
  return data;
}

std::u16string readString(HKEY key, const char16_t* value) {
  DWORD size = 0, type = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size < 2) return u"";
  std::u16string text(size / 2, u'\0');
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
    return u"";
  text.resize(size / 2);
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

bool writeDword(HKEY key, const char16_t* value, DWORD data) {
  return RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data) ==
         ERROR_SUCCESS;
}

bool writeString(HKEY key, const char16_t* value, const std::u16string& text, DWORD type = REG_SZ) {
  return RegSetValueExW(key, value, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * 2)) == ERROR_SUCCESS;
}

// FailureActions as Windows stores it: the SERVICE_FAILURE_ACTIONS header
// with 32-bit fields (pointers as zero, the actions' offset 20), then the
// actions as (type, delay) pairs.
std::vector<BYTE> encodeFailureActions(const FailureActions& f) {
  std::vector<DWORD> words = {f.resetPeriodSeconds, 0, 0, static_cast<DWORD>(f.actions.size()), 20};
  for (const auto& a : f.actions) {
    words.push_back(static_cast<DWORD>(a.Type));
    words.push_back(a.Delay);
  }
  std::vector<BYTE> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

FailureActions decodeFailureActions(const std::vector<BYTE>& bytes) {
  FailureActions f;
  if (bytes.size() < 20) return f;
  std::vector<DWORD> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  f.resetPeriodSeconds = words[0];
  const DWORD count = words[3];
  for (DWORD i = 0; i < count && 5 + 2 * i + 1 < words.size(); ++i)
    f.actions.push_back({static_cast<SC_ACTION_TYPE>(words[5 + 2 * i]), words[5 + 2 * i + 1]});
  return f;
}

}  // namespace

bool isValidServiceName(const std::u16string& name) {
  return !name.empty() && name.size() <= 256 && name.find_first_of(u"\\/") == std::u16string::npos;
}

std::optional<ServiceRecord> readServiceRecord(const std::u16string& name) {
  if (!isValidServiceName(name)) return std::nullopt;
  Key key;
  if (!openService(name, KEY_READ, &key)) return std::nullopt;
  ServiceRecord r;
  r.name = spelledName(name);
  r.type = readDword(key.get(), u"Type", SERVICE_WIN32_OWN_PROCESS);
  r.startType = readDword(key.get(), u"Start", SERVICE_DEMAND_START);
  r.errorControl = readDword(key.get(), u"ErrorControl", SERVICE_ERROR_NORMAL);
  r.imagePath = readString(key.get(), u"ImagePath");
  r.displayName = readString(key.get(), u"DisplayName");
  r.objectName = readString(key.get(), u"ObjectName");
  return r;
}

bool writeServiceRecord(const ServiceRecord& r) {
  Key key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kServicesKey + r.name).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, key.out(), nullptr) != ERROR_SUCCESS)
    return false;
  return writeDword(key.get(), u"Type", r.type) && writeDword(key.get(), u"Start", r.startType) &&
         writeDword(key.get(), u"ErrorControl", r.errorControl) &&
         writeString(key.get(), u"ImagePath", r.imagePath, REG_EXPAND_SZ) &&
         writeString(key.get(), u"DisplayName", r.displayName) && writeString(key.get(), u"ObjectName", r.objectName);
}

bool deleteServiceRecord(const std::u16string& name) {
  return isValidServiceName(name) &&
         RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kServicesKey + name).c_str()) == ERROR_SUCCESS;
}

FailureActions readFailureActions(const std::u16string& name) {
  Key key;
  if (!openService(name, KEY_READ, &key)) return {};
  DWORD size = 0, type = 0;
  if (RegQueryValueExW(key.get(), u"FailureActions", nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  std::vector<BYTE> bytes(size);
  if (RegQueryValueExW(key.get(), u"FailureActions", nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS) return {};
  return decodeFailureActions(bytes);
}

bool writeFailureActions(const std::u16string& name, const FailureActions& actions) {
  Key key;
  if (!openService(name, KEY_SET_VALUE, &key)) return false;
  const auto bytes = encodeFailureActions(actions);
  return RegSetValueExW(key.get(), u"FailureActions", 0, REG_BINARY, bytes.data(),
                        static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
}

bool writeDescription(const std::u16string& name, const std::u16string& description) {
  Key key;
  return openService(name, KEY_SET_VALUE, &key) && writeString(key.get(), u"Description", description);
}

}  // namespace platform::services
