/*
 * Saves a printer's names, default DEVMODE and driver data to a versioned binary file, and applies
 * such a file to a printer. Saving reads the printer into a Settings value, encodes it and writes
 * it out; restoring reads and decodes the file, checks it against the printer, then applies it.
 * The command's flags choose the optional parts on both ways. The encoder and decoder must list
 * the same fields in the same order, as nothing in the file names them.
 */
#include "printer_settings_file.h"

#include <errhandlingapi.h>
#include <fileapi.h>
#include <handleapi.h>
#include <platform/scoped_printer.h>
#include <platform/wire.h>
#include <winerror.h>
#include <winspool.h>

#include <optional>
#include <utility>
#include <vector>

namespace printui {
namespace {

using platform::Bytes;
using platform::WireReader;
using platform::WireWriter;

constexpr char kMagic[4] = {'P', 'U', 'I', 'S'};
// Decoding accepts exactly this number, so a change to the layout needs a new one, and files with
// the old one are then refused.
constexpr uint32_t kFormVersion = 1;
// These roots are what a save collects, what a restore deletes first and what paths in a file must
// lie under; a new entry affects all three.
constexpr const char16_t* kDataTrees[] = {u"PrinterDriverData", u"DsDriver"};

struct DataValue {
  std::u16string name;
  DWORD type = 0;
  Bytes data;
};

struct DataKey {
  std::u16string path;
  std::vector<DataValue> values;
};

// An absent optional means the part was not saved, which differs from saved but empty: absent data
// leaves the printer's trees alone, while an empty list makes a restore with the d flag clear
// them.
struct Settings {
  std::u16string printer, port, driver;
  std::optional<Bytes> devMode;
  std::optional<std::vector<DataKey>> data;
};

using Printer = platform::ScopedPrinter;

// The first call only reports the size. The structure at the front of the buffer points to strings
// and data further on in the same buffer, so the result must outlive each use of those pointers.
std::optional<Bytes> printerLevel(HANDLE printer, DWORD level) {
  DWORD needed = 0;
  GetPrinterW(printer, level, nullptr, 0, &needed);
  Bytes buffer(needed);
  if (needed == 0 || !GetPrinterW(printer, level, buffer.data(), needed, &needed)) return std::nullopt;
  return buffer;
}

// A DEVMODE is its public part followed directly by the driver's private bytes: dmSize 220 and
// dmDriverExtra 100 make 320 bytes. Copying sizeof(DEVMODEW) alone would lose the private part.
Bytes devModeBytes(const DEVMODEW* devMode) {
  if (!devMode) return {};
  const auto* p = reinterpret_cast<const uint8_t*>(devMode);
  return Bytes(p, p + devMode->dmSize + devMode->dmDriverExtra);
}

std::u16string text(LPCWSTR value) { return value ? value : u""; }

// ---- Reading a printer ----------------------------------------------------

std::vector<std::u16string> subKeysOf(HANDLE printer, const std::u16string& key) {
  DWORD needed = 0;
  if (EnumPrinterKeyW(printer, key.c_str(), nullptr, 0, &needed) != ERROR_MORE_DATA) return {};
  // The size is in bytes: 10 bytes hold 5 characters, and the sixth stays null, so the search
  // below finds an end for each name.
  std::u16string list(needed / 2 + 1, u'\0');
  if (EnumPrinterKeyW(printer, key.c_str(), list.data(), needed, &needed) != ERROR_SUCCESS) return {};
  std::vector<std::u16string> names;
  // Names are separated by nulls and an empty one ends the list: "A\0B\0\0" is read at 0 and 2,
  // then stops at 4.
  for (size_t at = 0; at < list.size() && list[at];) {
    const size_t end = list.find(u'\0', at);
    names.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// Copies the values out, because the entries point into a buffer that ends with this call. A
// failed enumeration looks the same as a key without values.
std::vector<DataValue> valuesOf(HANDLE printer, const std::u16string& key) {
  DWORD needed = 0, count = 0;
  if (EnumPrinterDataExW(printer, key.c_str(), nullptr, 0, &needed, &count) != ERROR_MORE_DATA) return {};
  Bytes buffer(needed);
  if (EnumPrinterDataExW(printer, key.c_str(), buffer.data(), needed, &needed, &count) != ERROR_SUCCESS) return {};
  std::vector<DataValue> values;
  const auto* entries = reinterpret_cast<const PRINTER_ENUM_VALUESW*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    const auto* data = entries[i].pData;
    values.push_back({text(entries[i].pValueName), entries[i].dwType, Bytes(data, data + entries[i].cbData)});
  }
  return values;
}

// Walks depth first, a key before its subkeys, and stores full paths from the root. Keys without
// values are left out, though their subkeys are still visited.
void collectTree(HANDLE printer, const std::u16string& key, std::vector<DataKey>* keys) {
  auto values = valuesOf(printer, key);
  if (!values.empty()) keys->push_back({key, std::move(values)});
  for (const auto& sub : subKeysOf(printer, key)) collectTree(printer, key + u"\\" + sub, keys);
}

DWORD readSettings(const Command& command, Settings* settings) {
  // The caller must have checked that "/n" is present, since its value is dereferenced here.
  Printer printer(*command.value(u"/n"), PRINTER_ACCESS_USE);
  if (!printer.get()) return GetLastError();
  const auto two = printerLevel(printer.get(), 2);
  if (!two) return GetLastError();
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(two->data());
  settings->printer = text(info->pPrinterName);
  settings->port = text(info->pPortName);
  settings->driver = text(info->pDriverName);
  if (command.hasFlag(u'g')) {
    // Level 8 holds the printer's global default DEVMODE, not the one of the current user.
    const auto eight = printerLevel(printer.get(), 8);
    if (!eight) return GetLastError();
    settings->devMode = devModeBytes(reinterpret_cast<const PRINTER_INFO_8W*>(eight->data())->pDevMode);
  }
  if (command.hasFlag(u'd')) {
    settings->data.emplace();
    for (const char16_t* tree : kDataTrees) collectTree(printer.get(), tree, &*settings->data);
  }
  return ERROR_SUCCESS;
}

// ---- The file -------------------------------------------------------------

Bytes encode(const Settings& s) {
  WireWriter w;
  w.raw(kMagic, sizeof kMagic).u32(kFormVersion).text(s.printer).text(s.port).text(s.driver);
  // One byte tells whether the optional part follows; the decoder reads it before it expects a
  // blob or a count.
  w.u8(s.devMode.has_value());
  if (s.devMode) w.blob(*s.devMode);
  w.u8(s.data.has_value());
  if (s.data) {
    w.u32(static_cast<uint32_t>(s.data->size()));
    for (const auto& key : *s.data) {
      w.text(key.path).u32(static_cast<uint32_t>(key.values.size()));
      for (const auto& v : key.values) w.text(v.name).u32(v.type).blob(v.data);
    }
  }
  return w.take();
}

// All or nothing: a wrong magic, another version, a reader error or bytes left over at the end
// each give no settings, so a partly read value is never returned.
std::optional<Settings> decode(const Bytes& bytes) {
  try {
    WireReader r(bytes);
    const uint8_t* magic = r.take(sizeof kMagic);
    if (!std::equal(magic, magic + sizeof kMagic, kMagic) || r.u32() != kFormVersion) return std::nullopt;
    Settings s;
    s.printer = r.text();
    s.port = r.text();
    s.driver = r.text();
    if (r.u8()) s.devMode = r.blob();
    if (r.u8()) {
      s.data.emplace();
      for (uint32_t keys = r.u32(); keys > 0; --keys) {
        DataKey key{r.text(), {}};
        for (uint32_t n = r.u32(); n > 0; --n) {
          DataValue v;
          v.name = r.text();
          v.type = r.u32();
          v.data = r.blob();
          key.values.push_back(std::move(v));
        }
        s.data->push_back(std::move(key));
      }
    }
    if (!r.atEnd()) return std::nullopt;
    return s;
  } catch (const platform::WireError&) {
    return std::nullopt;
  }
}

class File {
 public:
  // Others may read the file while it is open here, but not write to it.
  File(const std::u16string& path, DWORD access, DWORD disposition)
      : handle_(CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                            nullptr)) {}
  ~File() {
    if (ok()) CloseHandle(handle_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

DWORD writeFile(const std::u16string& path, const Bytes& bytes) {
  // CREATE_ALWAYS empties an existing file as soon as the open succeeds.
  File file(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (!file.ok()) return GetLastError();
  DWORD written = 0;
  if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return GetLastError();
  return written == bytes.size() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

DWORD readFile(const std::u16string& path, Bytes* bytes) {
  File file(path, GENERIC_READ, OPEN_EXISTING);
  if (!file.ok()) return GetLastError();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return GetLastError();
  // The limit keeps the size within a DWORD, so the cast for ReadFile loses nothing.
  if (size.QuadPart > 0x7fffffff) return ERROR_INVALID_DATA;
  bytes->resize(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  // An empty file skips the read and succeeds with no bytes; refusing it is left to the decoder.
  if (!bytes->empty() && !ReadFile(file.get(), bytes->data(), static_cast<DWORD>(bytes->size()), &read, nullptr))
    return GetLastError();
  return read == bytes->size() ? ERROR_SUCCESS : ERROR_READ_FAULT;
}

// ---- Applying to a printer ------------------------------------------------

DWORD applyDevMode(HANDLE printer, Bytes devMode) {
  // The fixed part must be there before its size fields can be read.
  if (devMode.size() < sizeof(DEVMODEW)) return ERROR_INVALID_DATA;
  PRINTER_INFO_8W info{reinterpret_cast<LPDEVMODEW>(devMode.data())};
  if (devModeBytes(info.pDevMode).size() != devMode.size()) return ERROR_INVALID_DATA;
  return SetPrinterW(printer, 8, reinterpret_cast<LPBYTE>(&info), 0) ? ERROR_SUCCESS : GetLastError();
}

DWORD applyData(HANDLE printer, const std::vector<DataKey>& keys) {
  // Both trees go first, so the restore replaces the data instead of merging: a value the printer
  // has but the file lacks is gone afterwards. A tree that does not exist is no error.
  for (const char16_t* tree : kDataTrees) {
    const DWORD error = DeletePrinterKeyW(printer, tree);
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return error;
  }
  for (const auto& key : keys) {
    for (const auto& v : key.values) {
      // SetPrinterDataExW takes a pointer to non-const bytes, hence the copy.
      auto data = v.data;
      const DWORD error = SetPrinterDataExW(printer, key.path.c_str(), v.name.c_str(), v.type, data.data(),
                                            static_cast<DWORD>(data.size()));
      if (error != ERROR_SUCCESS) return error;
    }
  }
  return ERROR_SUCCESS;
}

bool isDataTreePath(const std::u16string& path) {
  for (const std::u16string tree : kDataTrees) {
    if (path.size() < tree.size() || path.compare(0, tree.size(), tree) != 0) continue;
    // The root must end at a separator or at the end of the path: "DsDriver" and "DsDriver\X"
    // pass, "DsDriverX" does not. The comparison is case-sensitive.
    if (path.size() == tree.size() || path[tree.size()] == u'\\') return true;
  }
  return false;
}

}  // namespace

DWORD saveSettings(const Command& command) {
  const auto file = command.value(u"/a");
  if (!command.value(u"/n") || !file) return ERROR_INVALID_PARAMETER;
  Settings settings;
  // The printer is read completely before the file is opened, so a failure here leaves an existing
  // file untouched.
  if (const DWORD error = readSettings(command, &settings)) return error;
  return writeFile(*file, encode(settings));
}

DWORD restoreSettings(const Command& command) {
  const auto name = command.value(u"/n");
  const auto file = command.value(u"/a");
  if (!name || !file) return ERROR_INVALID_PARAMETER;
  Bytes bytes;
  if (const DWORD error = readFile(*file, &bytes)) return error;
  const auto settings = decode(bytes);
  if (!settings) return ERROR_INVALID_DATA;
  // Paths are checked before the printer is opened, because applying the data starts by deleting
  // the trees and would be too late to refuse.
  if (settings->data)
    for (const auto& key : *settings->data)
      if (!isDataTreePath(key.path)) return ERROR_INVALID_DATA;

  Printer printer(*name, PRINTER_ALL_ACCESS);
  if (!printer.get()) return GetLastError();
  const auto two = printerLevel(printer.get(), 2);
  if (!two) return GetLastError();
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(two->data());
  // The r and p flags only waive the comparison of name and port; the printer keeps its own.
  if (settings->printer != text(info->pPrinterName) && !command.hasFlag(u'r')) return ERROR_INVALID_PRINTER_NAME;
  if (settings->port != text(info->pPortName) && !command.hasFlag(u'p')) return ERROR_UNKNOWN_PORT;

  // A part is applied when the flag asks for it and the file holds it; a requested part that was
  // not saved is passed over without an error.
  if (command.hasFlag(u'g') && settings->devMode)
    if (const DWORD error = applyDevMode(printer.get(), *settings->devMode)) return error;
  if (command.hasFlag(u'd') && settings->data)
    if (const DWORD error = applyData(printer.get(), *settings->data)) return error;
  return ERROR_SUCCESS;
}

}  // namespace printui
