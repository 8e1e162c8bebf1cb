#include "driver_store.h"

#include <platform/text.h>
#include <winerror.h>
#include <winreg.h>

#include <cstring>

namespace platform::spooler {
namespace {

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

std::u16string environmentKey(const Environment& e) {
  return std::u16string(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\") + e.name;
}

std::u16string driversKey(const Environment& e) { return environmentKey(e) + u"\\Drivers\\Version-3"; }

Bytes readValue(HKEY key, const char16_t* name, DWORD* type) {
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return {};
  Bytes data(size);
  if (RegQueryValueExW(key, name, nullptr, type, data.data(), &size) != ERROR_SUCCESS) return {};
  data.resize(size);
  return data;
}

std::u16string readText(HKEY key, const char16_t* name) {
  DWORD type = 0;
  Bytes data = readValue(key, name, &type);
  std::u16string text(data.size() / 2, u'\0');
  std::memcpy(text.data(), data.data(), text.size() * 2);
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

// A REG_MULTI_SZ: texts each ended by a NUL, the list by another.
std::vector<std::u16string> readTexts(HKEY key, const char16_t* name) {
  DWORD type = 0;
  Bytes data = readValue(key, name, &type);
  std::u16string all(data.size() / 2, u'\0');
  std::memcpy(all.data(), data.data(), all.size() * 2);
  std::vector<std::u16string> texts;
  for (size_t start = 0; start < all.size();) {
    const size_t end = all.find(u'\0', start);
    if (end == start || end == std::u16string::npos) break;
    texts.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return texts;
}

uint64_t readNumber64(HKEY key, const char16_t* name) {
  DWORD type = 0;
  Bytes data = readValue(key, name, &type);
  uint64_t v = 0;
  if (data.size() == 8) std::memcpy(&v, data.data(), 8);
  return v;
}

bool writeText(HKEY key, const char16_t* name, const std::u16string& text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * 2)) == ERROR_SUCCESS;
}

bool writeTexts(HKEY key, const char16_t* name, const std::vector<std::u16string>& texts) {
  std::u16string all;
  for (const auto& t : texts) all += t + u'\0';
  all += u'\0';
  return RegSetValueExW(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(all.data()),
                        static_cast<DWORD>(all.size() * 2)) == ERROR_SUCCESS;
}

bool writeNumber64(HKEY key, const char16_t* name, uint64_t v) {
  return RegSetValueExW(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&v), 8) == ERROR_SUCCESS;
}

struct TextValue {
  const char16_t* value;
  std::u16string DriverRecord::*member;
};
constexpr TextValue kTextValues[] = {
    {u"Driver", &DriverRecord::driverFile},        {u"Data File", &DriverRecord::dataFile},
    {u"Configuration File", &DriverRecord::configFile}, {u"Help File", &DriverRecord::helpFile},
    {u"Monitor", &DriverRecord::monitorName},       {u"Datatype", &DriverRecord::defaultDatatype},
    {u"Manufacturer", &DriverRecord::manufacturer}, {u"OEM URL", &DriverRecord::oemUrl},
    {u"HardwareID", &DriverRecord::hardwareId},     {u"Provider", &DriverRecord::provider},
};

DriverRecord readRecord(const Environment& e, HKEY key, const std::u16string& name) {
  DriverRecord r;
  r.name = name;
  r.environment = e.name;
  DWORD type = 0;
  Bytes version = readValue(key, u"Version", &type);
  if (version.size() == 4) std::memcpy(&r.version, version.data(), 4);
  for (const auto& v : kTextValues) r.*(v.member) = readText(key, v.value);
  r.dependentFiles = readTexts(key, u"Dependent Files");
  r.previousNames = readTexts(key, u"Previous Names");
  r.driverDate = readNumber64(key, u"DriverDate");
  r.driverVersion = readNumber64(key, u"DriverVersion");
  return r;
}

}  // namespace

std::optional<DriverRecord> readDriver(const Environment& e, const std::u16string& name) {
  if (name.empty() || name.find(u'\\') != std::u16string::npos) return std::nullopt;
  Key key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (driversKey(e) + u"\\" + name).c_str(), 0, KEY_READ, key.out()) !=
      ERROR_SUCCESS)
    return std::nullopt;
  // The name as its key spells it: names compare without regard to case.
  for (auto& d : listDrivers(e))
    if (equalsNoCase(d.name, name)) return d;
  return readRecord(e, key.get(), name);
}

std::vector<DriverRecord> listDrivers(const Environment& e) {
  std::vector<DriverRecord> drivers;
  Key parent;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, driversKey(e).c_str(), 0, KEY_READ, parent.out()) != ERROR_SUCCESS)
    return drivers;
  WCHAR name[260];
  for (DWORD i = 0;; ++i) {
    DWORD length = 260;
    if (RegEnumKeyExW(parent.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    Key key;
    const std::u16string driverName(name, length);
    if (RegOpenKeyExW(parent.get(), driverName.c_str(), 0, KEY_READ, key.out()) == ERROR_SUCCESS)
      drivers.push_back(readRecord(e, key.get(), driverName));
  }
  return drivers;
}

bool writeDriver(const Environment& e, const DriverRecord& r) {
  Key key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (driversKey(e) + u"\\" + r.name).c_str(), 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.out(), nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = RegSetValueExW(key.get(), u"Version", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&r.version), 4) ==
            ERROR_SUCCESS;
  for (const auto& v : kTextValues) ok = ok && writeText(key.get(), v.value, r.*(v.member));
  return ok && writeTexts(key.get(), u"Dependent Files", r.dependentFiles) &&
         writeTexts(key.get(), u"Previous Names", r.previousNames) &&
         writeNumber64(key.get(), u"DriverDate", r.driverDate) &&
         writeNumber64(key.get(), u"DriverVersion", r.driverVersion);
}

bool deleteDriverRecord(const Environment& e, const std::u16string& name) {
  return RegDeleteTreeW(HKEY_LOCAL_MACHINE, (driversKey(e) + u"\\" + name).c_str()) == ERROR_SUCCESS;
}

bool writePrintProcessor(const Environment& e, const std::u16string& name, const std::u16string& file) {
  Key key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (environmentKey(e) + u"\\Print Processors\\" + name).c_str(), 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.out(), nullptr) != ERROR_SUCCESS)
    return false;
  return writeText(key.get(), u"Driver", file);
}

}  // namespace platform::spooler
