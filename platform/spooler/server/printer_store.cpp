/*
 * Maps printer records to registry keys and back. Two tables tie value names to record members,
 * and reading and writing both walk them, so the two directions stay in step. Reads go through a
 * cache that is valid for one generation of the machine hive; writes and deletions go straight to
 * the registry and do not touch the cache, relying on the generation to change. Each entry point
 * that takes a name checks it before a path is built from it.
 */
#include "printer_store.h"

#include <platform/generation_cache.h>
#include <platform/registry_generation.h>
#include <platform/registry_key.h>
#include <platform/text.h>
#include <winerror.h>
#include <winreg.h>

namespace platform::spooler {
namespace {

// Does not check the name; callers must have passed it through isValidPrinterName.
std::u16string keyPath(const std::u16string& name) { return std::u16string(kPrintersKey) + u"\\" + name; }

// The text values of a printer key and the record members they hold.
struct TextValue {
  const char16_t* value;
  std::u16string PrinterRecord::*member;
};
// A row added here is both read and written; a member without a row is lost when the record is
// stored.
constexpr TextValue kTextValues[] = {
    {u"Share Name", &PrinterRecord::shareName},     {u"Port", &PrinterRecord::portName},
    {u"Printer Driver", &PrinterRecord::driverName}, {u"Description", &PrinterRecord::comment},
    {u"Location", &PrinterRecord::location},        {u"Separator File", &PrinterRecord::sepFile},
    {u"Print Processor", &PrinterRecord::printProcessor}, {u"Datatype", &PrinterRecord::datatype},
    {u"Parameters", &PrinterRecord::parameters},
};

struct NumberValue {
  const char16_t* value;
  DWORD PrinterRecord::*member;
};
constexpr NumberValue kNumberValues[] = {
    {u"Attributes", &PrinterRecord::attributes},
    {u"Priority", &PrinterRecord::priority},
    {u"Default Priority", &PrinterRecord::defaultPriority},
    {u"StartTime", &PrinterRecord::startTime},
    {u"UntilTime", &PrinterRecord::untilTime},
    {u"Status", &PrinterRecord::status},
    {u"dnsTimeout", &PrinterRecord::deviceNotSelectedTimeout},
    {u"txTimeout", &PrinterRecord::transmissionRetryTimeout},
};

}  // namespace

bool isValidPrinterName(const std::u16string& name) {
  return !name.empty() && name.size() <= 220 && name.find_first_of(u"\\,") == std::u16string::npos;
}

namespace {

std::optional<PrinterRecord> readPrinterKey(const std::u16string& name) {
  RegistryKey key;
  if (!key.open(HKEY_LOCAL_MACHINE, keyPath(name), KEY_READ)) return std::nullopt;
  PrinterRecord r;
  r.name = key.text(u"Name");
  // A key without a Name value still gives a usable record, named as the caller spelled it.
  if (r.name.empty()) r.name = name;
  for (const auto& v : kTextValues) r.*(v.member) = key.text(v.value);
  // The member's initial value is handed in as the fallback for a number the key does not hold.
  for (const auto& v : kNumberValues) r.*(v.member) = key.number(v.value, r.*(v.member));
  r.devMode = key.bytes(u"Default DevMode");
  r.securityDescriptor = key.bytes(u"Security");
  return r;
}

// Printer records as read, kept while no process writes the machine hive:
// a job, an enumeration and every printer call read the record again, each
// time some forty values.
GenerationCache<std::optional<PrinterRecord>>& keptRecords() {
  static auto* cache = new GenerationCache<std::optional<PrinterRecord>>;  // used until the process ends
  return *cache;
}

}  // namespace

std::optional<PrinterRecord> readPrinter(const std::u16string& name) {
  if (!isValidPrinterName(name)) return std::nullopt;
  // Registry key names ignore case, so "Laser" and "LASER" must share one cache entry.
  const std::string lookup = toUtf8(upcase(name));
  // The generation is taken before the read and compared after it. If a write came in between, the
  // record may mix old and new values, so it is returned but not kept. Without a generation the
  // cache is bypassed.
  const auto before = registry::machineHiveGeneration();
  if (before)
    if (auto kept = keptRecords().find(*before, lookup)) return *std::move(kept);
  auto record = readPrinterKey(name);
  // A missing printer is kept too, as an empty optional, so repeated lookups of an unknown name
  // also skip the registry.
  if (before && before == registry::machineHiveGeneration()) keptRecords().keep(*before, lookup, record);
  return record;
}

// Creates the key or overwrites its values, so it serves both new and changed printers. The first
// write that fails stops the rest and gives false.
bool writePrinter(const PrinterRecord& r) {
  if (!isValidPrinterName(r.name)) return false;
  RegistryKey key;
  if (!key.create(HKEY_LOCAL_MACHINE, keyPath(r.name))) return false;
  bool ok = key.setText(u"Name", r.name);
  for (const auto& v : kTextValues) ok = ok && key.setText(v.value, r.*(v.member));
  for (const auto& v : kNumberValues) ok = ok && key.setNumber(v.value, r.*(v.member));
  return ok && key.setBytes(u"Default DevMode", r.devMode) && key.setBytes(u"Security", r.securityDescriptor);
}

// Takes the whole tree, including printer data and per-user DEVMODEs. The name check matters here:
// an empty name would not address a single printer's key.
bool deletePrinterRecord(const std::u16string& name) {
  return isValidPrinterName(name) && RegDeleteTreeW(HKEY_LOCAL_MACHINE, keyPath(name).c_str()) == ERROR_SUCCESS;
}

// Returns the key names, not the Name values inside them. If the parent key cannot be opened, the
// list is empty, as with no printers.
std::vector<std::u16string> printerNames() {
  std::vector<std::u16string> names;
  RegistryKey key;
  if (!key.open(HKEY_LOCAL_MACHINE, kPrintersKey, KEY_READ)) return names;
  WCHAR name[256];
  for (DWORD i = 0;; ++i) {
    // Both the buffer size going in and the name length coming out, so it is reset for each key.
    DWORD length = 256;
    if (RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

}  // namespace platform::spooler
