#include "printer_store.h"

#include <platform/text.h>
#include <winerror.h>
#include <winreg.h>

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

std::u16string keyPath(const std::u16string& name) { return std::u16string(kPrintersKey) + u"\\" + name; }

std::u16string readText(HKEY key, const char16_t* value) {
  DWORD size = 0, type = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size < 2) return u"";
  std::u16string text(size / 2, u'\0');
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
    return u"";
  text.resize(size / 2);
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

DWORD readNumber(HKEY key, const char16_t* value, DWORD fallback) {
  DWORD data = 0, size = sizeof data, type = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return fallback;
  return data;
}

Bytes readBytes(HKEY key, const char16_t* value) {
  DWORD size = 0, type = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  Bytes data(size);
  if (RegQueryValueExW(key, value, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return {};
  data.resize(size);
  return data;
}

bool writeText(HKEY key, const char16_t* value, const std::u16string& text) {
  return RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * 2)) == ERROR_SUCCESS;
}

bool writeNumber(HKEY key, const char16_t* value, DWORD number) {
  return RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4) == ERROR_SUCCESS;
}

bool writeBytes(HKEY key, const char16_t* value, const Bytes& data) {
  if (data.empty()) {
    const LONG rc = RegDeleteValueW(key, value);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
  }
  return RegSetValueExW(key, value, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}

// The text values of a printer key and the record members they hold.
struct TextValue {
  const char16_t* value;
  std::u16string PrinterRecord::*member;
};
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

std::optional<PrinterRecord> readPrinter(const std::u16string& name) {
  if (!isValidPrinterName(name)) return std::nullopt;
  Key key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath(name).c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS)
    return std::nullopt;
  PrinterRecord r;
  r.name = readText(key.get(), u"Name");
  if (r.name.empty()) r.name = name;
  for (const auto& v : kTextValues) r.*(v.member) = readText(key.get(), v.value);
  for (const auto& v : kNumberValues) r.*(v.member) = readNumber(key.get(), v.value, r.*(v.member));
  r.devMode = readBytes(key.get(), u"Default DevMode");
  r.securityDescriptor = readBytes(key.get(), u"Security");
  return r;
}

bool writePrinter(const PrinterRecord& r) {
  if (!isValidPrinterName(r.name)) return false;
  Key key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath(r.name).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, key.out(), nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = writeText(key.get(), u"Name", r.name);
  for (const auto& v : kTextValues) ok = ok && writeText(key.get(), v.value, r.*(v.member));
  for (const auto& v : kNumberValues) ok = ok && writeNumber(key.get(), v.value, r.*(v.member));
  return ok && writeBytes(key.get(), u"Default DevMode", r.devMode) &&
         writeBytes(key.get(), u"Security", r.securityDescriptor);
}

bool deletePrinterRecord(const std::u16string& name) {
  return isValidPrinterName(name) && RegDeleteTreeW(HKEY_LOCAL_MACHINE, keyPath(name).c_str()) == ERROR_SUCCESS;
}

std::vector<std::u16string> printerNames() {
  std::vector<std::u16string> names;
  Key key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPrintersKey, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return names;
  WCHAR name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

}  // namespace platform::spooler
