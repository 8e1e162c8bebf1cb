// Printer data: typed values in keys below the printer's own key, which go
// with the printer when it is deleted.
#include <platform/registry_key.h>
#include <platform/text.h>
#include <winerror.h>
#include <winspool.h>

#include "dispatcher.h"
#include "open_handles.h"
#include "printer_store.h"

namespace platform::spooler {
namespace {

// A key name of printer data: not empty, no empty part, no leading or
// trailing backslash (it stays below the printer's key).
bool isValidDataKey(const std::u16string& key) {
  // A backslash at either end or two in a row would give the registry path an empty part.
  // "Tray\Options" passes, while "Tray\", "\Tray" and "Tray\\Options" are refused.
  if (key.empty() || key.front() == u'\\' || key.back() == u'\\') return false;
  return key.find(u"\\\\") == std::u16string::npos;
}

// The printer behind the handle and the path of its data key.
DWORD dataKeyOf(CallContext& c, uint32_t id, const std::u16string& key, ACCESS_MASK right, std::u16string* path) {
  auto object = OpenHandles::of(c.connection).find(id);
  // A server or Xcv handle has no printer key, so it is refused just as an unknown id is.
  if (!object || object->kind != OpenObject::Kind::kPrinter) return ERROR_INVALID_HANDLE;
  // A right of 0 skips this test, so holding a printer handle is enough. Otherwise the access
  // granted when the handle was opened decides: one opened with PRINTER_ACCESS_USE (8) fails for
  // PRINTER_ACCESS_ADMINISTER (4), since 8 & 4 is 0.
  if (right && !(object->access & right) && (object->access & PRINTER_ALL_ACCESS) != PRINTER_ALL_ACCESS)
    return ERROR_ACCESS_DENIED;
  if (!isValidDataKey(key)) return ERROR_INVALID_PARAMETER;
  // The printer can be deleted while handles to it stay open. Without this check, setPrinterData
  // would create the key path again and bring back a key for a printer that no longer exists.
  if (!readPrinter(object->name)) return ERROR_INVALID_PRINTER_NAME;
  *path = std::u16string(kPrintersKey) + u"\\" + object->name + u"\\" + key;
  return ERROR_SUCCESS;
}

// The printer's data key for reading: 0, or the error the caller answers.
DWORD openDataKeyToRead(CallContext& c, uint32_t id, const std::u16string& key, RegistryKey& k) {
  std::u16string path;
  // Passing 0 lets a handle read printer data whatever access it was opened with; the operations
  // that write or delete ask for PRINTER_ACCESS_ADMINISTER instead.
  if (DWORD error = dataKeyOf(c, id, key, 0, &path)) return error;
  return k.open(HKEY_LOCAL_MACHINE, path, KEY_READ) ? 0 : ERROR_FILE_NOT_FOUND;
}

// Creates the data key when it is missing, so a caller need not make it first. The fields must be
// read in the order they were sent: id, key, value name, type, data.
Bytes setPrinterData(CallContext& c, WireReader& r) {
  const uint32_t id = r.u32();
  const std::u16string key = r.text(), value = r.text();
  const DWORD type = r.u32();
  const Bytes data = r.blob();
  std::u16string path;
  if (DWORD error = dataKeyOf(c, id, key, PRINTER_ACCESS_ADMINISTER, &path)) return failure(error);
  RegistryKey k;
  if (!k.create(HKEY_LOCAL_MACHINE, path)) return failure(ERROR_ACCESS_DENIED);
  // The type is stored as the caller gave it, without comparing it with the data. A registry error
  // goes back to the caller unchanged.
  const LONG rc = RegSetValueExW(k.get(), value.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
  return rc == ERROR_SUCCESS ? success() : failure(static_cast<DWORD>(rc));
}

Bytes getPrinterData(CallContext& c, WireReader& r) {
  const uint32_t id = r.u32();
  const std::u16string key = r.text(), value = r.text();
  RegistryKey k;
  if (DWORD error = openDataKeyToRead(c, id, key, k)) return failure(error);
  DWORD type = 0, size = 0;
  // With no data buffer this call only finds out whether the value exists and what type it has;
  // the bytes are read separately below.
  if (RegQueryValueExW(k.get(), value.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return failure(ERROR_FILE_NOT_FOUND);
  WireWriter w;
  w.u32(type).blob(k.bytes(value.c_str()));
  return success(w);
}

// Sends a count, then name, type and data for each value of the one key; values in subkeys are not
// included.
Bytes enumPrinterData(CallContext& c, WireReader& r) {
  const uint32_t id = r.u32();
  const std::u16string key = r.text();
  RegistryKey k;
  if (DWORD error = openDataKeyToRead(c, id, key, k)) return failure(error);
  WireWriter values;
  uint32_t count = 0;
  for (DWORD i = 0;; ++i) {
    // A registry value name has at most 16383 characters, so this holds the longest one and its
    // terminator.
    WCHAR name[16384];
    // The call overwrites length with the length of the name it found, so it is set to the full
    // buffer again on each turn.
    DWORD length = 16384, type = 0;
    if (RegEnumValueW(k.get(), i, name, &length, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::u16string valueName(name, length);
    values.text(valueName).u32(type).blob(k.bytes(valueName.c_str()));
    ++count;
  }
  // The count goes first on the wire but is known only after the loop, which is why the values are
  // gathered in a writer of their own.
  WireWriter w;
  w.u32(count).raw(values.bytes().data(), values.bytes().size());
  return success(w);
}

// Lists the direct subkeys of the key by name, not their descendants, in the same layout of count
// and entries as enumPrinterData.
Bytes enumPrinterKey(CallContext& c, WireReader& r) {
  const uint32_t id = r.u32();
  const std::u16string key = r.text();
  RegistryKey k;
  if (DWORD error = openDataKeyToRead(c, id, key, k)) return failure(error);
  WireWriter names;
  uint32_t count = 0;
  for (DWORD i = 0;; ++i) {
    // Registry key names are limited to 255 characters, so 256 leaves room for the terminator.
    WCHAR name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(k.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.text(std::u16string(name, length));
    ++count;
  }
  WireWriter w;
  w.u32(count).raw(names.bytes().data(), names.bytes().size());
  return success(w);
}

Bytes deletePrinterData(CallContext& c, WireReader& r) {
  const uint32_t id = r.u32();
  const std::u16string key = r.text(), value = r.text();
  std::u16string path;
  if (DWORD error = dataKeyOf(c, id, key, PRINTER_ACCESS_ADMINISTER, &path)) return failure(error);
  RegistryKey k;
  // Opens the key instead of creating it, so deleting from a missing key reports
  // ERROR_FILE_NOT_FOUND and leaves no empty key behind.
  if (!k.open(HKEY_LOCAL_MACHINE, path, KEY_SET_VALUE)) return failure(ERROR_FILE_NOT_FOUND);
  const LONG rc = RegDeleteValueW(k.get(), value.c_str());
  return rc == ERROR_SUCCESS ? success() : failure(static_cast<DWORD>(rc));
}

Bytes deletePrinterKey(CallContext& c, WireReader& r) {
  const uint32_t id = r.u32();
  const std::u16string key = r.text();
  std::u16string path;
  if (DWORD error = dataKeyOf(c, id, key, PRINTER_ACCESS_ADMINISTER, &path)) return failure(error);
  // Removes the key itself with all its values and subkeys. dataKeyOf has already refused an empty
  // key name, so the path always lies below the printer's own key.
  const LONG rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
  return rc == ERROR_SUCCESS ? success() : failure(static_cast<DWORD>(rc));
}

}  // namespace

void registerPrinterDataOps(Dispatcher& d) {
  d.add(kOpSetPrinterData, setPrinterData);
  d.add(kOpGetPrinterData, getPrinterData);
  d.add(kOpEnumPrinterData, enumPrinterData);
  d.add(kOpEnumPrinterKey, enumPrinterKey);
  d.add(kOpDeletePrinterData, deletePrinterData);
  d.add(kOpDeletePrinterKey, deletePrinterKey);
}

}  // namespace platform::spooler
