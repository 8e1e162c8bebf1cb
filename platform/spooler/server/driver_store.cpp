/*
 * Maps driver records to registry values and back, under one key per driver in the environment's
 * branch. Reading and writing share a table of text values, while lists and 64-bit numbers go
 * through their own helpers. A lookup by name goes through the full listing to recover the stored
 * spelling of the name. Nothing is cached or locked here, so each call works on the registry as it
 * finds it.
 */
#include "driver_store.h"

#include <platform/registry_key.h>
#include <platform/text.h>
#include <winerror.h>
#include <winreg.h>

#include <cstring>

namespace platform::spooler {
namespace {

std::u16string environmentKey(const Environment& e) {
  return std::u16string(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\") + e.name;
}

std::u16string driversKey(const Environment& e) { return environmentKey(e) + u"\\Drivers\\Version-3"; }

// A REG_MULTI_SZ: texts each ended by a NUL, the list by another.
std::vector<std::u16string> readTexts(const RegistryKey& key, const char16_t* name) {
  Bytes data = key.bytes(name);
  // Halving the size drops an odd last byte, so the copy stays within both buffers.
  std::u16string all(data.size() / 2, u'\0');
  std::memcpy(all.data(), data.data(), all.size() * 2);
  std::vector<std::u16string> texts;
  for (size_t start = 0; start < all.size();) {
    const size_t end = all.find(u'\0', start);
    // Stops at an empty text, which marks the end of the list, or at a tail with no NUL. For "a",
    // NUL, "b", NUL, NUL the starts are 0, 2 and 4, and at 4 the NUL is found at once, leaving "a"
    // and "b".
    if (end == start || end == std::u16string::npos) break;
    texts.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return texts;
}

uint64_t readNumber64(const RegistryKey& key, const char16_t* name) {
  Bytes data = key.bytes(name);
  uint64_t v = 0;
  // A missing value or one of another size reads as 0.
  if (data.size() == 8) std::memcpy(&v, data.data(), 8);
  return v;
}

bool writeTexts(RegistryKey& key, const char16_t* name, const std::vector<std::u16string>& texts) {
  std::u16string all;
  // The texts must not be empty, since readTexts takes an empty one as the end of the list. {"a",
  // "bc"} becomes 2 + 3 + 1 = 6 units, stored as 12 bytes; an empty list is a single NUL.
  for (const auto& t : texts) all += t + u'\0';
  all += u'\0';
  return RegSetValueExW(key.get(), name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(all.data()),
                        static_cast<DWORD>(all.size() * 2)) == ERROR_SUCCESS;
}

bool writeNumber64(RegistryKey& key, const char16_t* name, uint64_t v) {
  const auto* p = reinterpret_cast<const BYTE*>(&v);
  return key.setBytes(name, Bytes(p, p + 8));
}

struct TextValue {
  const char16_t* value;
  std::u16string DriverRecord::*member;
};
// Both readRecord and writeDriver walk this table, so a text field added here is stored and loaded
// alike. Renaming a value would make records already stored lose that field on reading.
constexpr TextValue kTextValues[] = {
    {u"Driver", &DriverRecord::driverFile},        {u"Data File", &DriverRecord::dataFile},
    {u"Configuration File", &DriverRecord::configFile}, {u"Help File", &DriverRecord::helpFile},
    {u"Monitor", &DriverRecord::monitorName},       {u"Datatype", &DriverRecord::defaultDatatype},
    {u"Manufacturer", &DriverRecord::manufacturer}, {u"OEM URL", &DriverRecord::oemUrl},
    {u"HardwareID", &DriverRecord::hardwareId},     {u"Provider", &DriverRecord::provider},
};

DriverRecord readRecord(const Environment& e, const RegistryKey& key, const std::u16string& name) {
  DriverRecord r;
  r.name = name;
  r.environment = e.name;
  r.version = key.number(u"Version", 3);
  for (const auto& v : kTextValues) r.*(v.member) = key.text(v.value);
  r.dependentFiles = readTexts(key, u"Dependent Files");
  r.previousNames = readTexts(key, u"Previous Names");
  r.driverDate = readNumber64(key, u"DriverDate");
  r.driverVersion = readNumber64(key, u"DriverVersion");
  return r;
}

}  // namespace

std::optional<DriverRecord> readDriver(const Environment& e, const std::u16string& name) {
  // A backslash separates keys in a registry path, so a name holding one would reach a deeper key
  // instead of a driver's own.
  if (name.empty() || name.find(u'\\') != std::u16string::npos) return std::nullopt;
  RegistryKey key;
  if (!key.open(HKEY_LOCAL_MACHINE, driversKey(e) + u"\\" + name, KEY_READ)) return std::nullopt;
  // The name as its key spells it: names compare without regard to case.
  for (auto& d : listDrivers(e))
    if (equalsNoCase(d.name, name)) return d;
  // Reached when the key opened but the listing did not return it; the record then carries the
  // name as the caller spelled it.
  return readRecord(e, key, name);
}

std::vector<DriverRecord> listDrivers(const Environment& e) {
  std::vector<DriverRecord> drivers;
  RegistryKey parent;
  if (!parent.open(HKEY_LOCAL_MACHINE, driversKey(e), KEY_READ)) return drivers;
  WCHAR name[260];
  for (DWORD i = 0;; ++i) {
    // RegEnumKeyExW replaces the length with that of the name it found, so the buffer's size must
    // be set again on every pass.
    DWORD length = 260;
    if (RegEnumKeyExW(parent.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    RegistryKey key;
    const std::u16string driverName(name, length);
    if (key.open(parent.get(), driverName, KEY_READ)) drivers.push_back(readRecord(e, key, driverName));
  }
  return drivers;
}

bool writeDriver(const Environment& e, const DriverRecord& r) {
  RegistryKey key;
  if (!key.create(HKEY_LOCAL_MACHINE, driversKey(e) + u"\\" + r.name)) return false;
  // After the first failure the && chain skips the remaining writes. Values already written stay,
  // so a false result can leave a partly written record.
  bool ok = key.setNumber(u"Version", r.version);
  for (const auto& v : kTextValues) ok = ok && key.setText(v.value, r.*(v.member));
  return ok && writeTexts(key, u"Dependent Files", r.dependentFiles) &&
         writeTexts(key, u"Previous Names", r.previousNames) && writeNumber64(key, u"DriverDate", r.driverDate) &&
         writeNumber64(key, u"DriverVersion", r.driverVersion);
}

bool deleteDriverRecord(const Environment& e, const std::u16string& name) {
  // Removes the key with everything below it. The name must not be empty, or the path would stand
  // for the parent of the drivers; deletePrinterDriver passes a name that came from readDriver,
  // which refuses empty ones.
  return RegDeleteTreeW(HKEY_LOCAL_MACHINE, (driversKey(e) + u"\\" + name).c_str()) == ERROR_SUCCESS;
}

bool writePrintProcessor(const Environment& e, const std::u16string& name, const std::u16string& file) {
  RegistryKey key;
  return key.create(HKEY_LOCAL_MACHINE, environmentKey(e) + u"\\Print Processors\\" + name) &&
         key.setText(u"Driver", file);
}

}  // namespace platform::spooler
