// The printer data calls of the spooler API.
#include <errhandlingapi.h>
#include <platform/text.h>
#include <platform/buffer_packer.h>
#include <platform/spooler_protocol.h>
#include <winerror.h>
#include <winspool.h>

#include <cstring>

#include "printer_handle.h"

namespace {

using platform::WireReader;
using platform::WireWriter;

// Sends a printer data request; the printer handle's number goes first.
DWORD callFor(HANDLE printer, platform::spooler::Op op, const WireWriter& arguments, platform::Bytes* payload) {
  // Unlike the handle calls that set the last error, the printer data calls return their error
  // code, so failures here go straight back as values.
  uint32_t id = 0;
  if (!platform::spooler::printerHandleId(printer, &id)) return ERROR_INVALID_HANDLE;
  WireWriter request;
  // The arguments were encoded beforehand and are appended as they are, with no length of their
  // own, so the spooler sees one continuous run of fields.
  request.u32(op).u32(id).raw(arguments.bytes().data(), arguments.bytes().size());
  auto reply = platform::spooler::call(request);
  if (!reply.ok) return reply.error;
  if (payload) *payload = std::move(reply.payload);
  return ERROR_SUCCESS;
}

}  // namespace

DWORD SetPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, DWORD type, LPBYTE data, DWORD size) {
  // Null data is allowed for a size of 0, which stores an empty value.
  if (!data && size) return ERROR_INVALID_PARAMETER;
  WireWriter arguments;
  arguments.text(platform::textOrEmpty(keyName)).text(platform::textOrEmpty(valueName)).u32(type).blob(data, size);
  return callFor(printer, platform::spooler::kOpSetPrinterData, arguments, nullptr);
}

// Type and needed size are filled in before the buffer is judged, so a first call with a null
// buffer learns both from ERROR_MORE_DATA and a second call can fetch the value.
DWORD GetPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                        LPDWORD needed) {
  if (!needed) return ERROR_INVALID_PARAMETER;
  WireWriter arguments;
  arguments.text(platform::textOrEmpty(keyName)).text(platform::textOrEmpty(valueName));
  platform::Bytes payload;
  if (DWORD error = callFor(printer, platform::spooler::kOpGetPrinterData, arguments, &payload)) return error;
  WireReader r(payload);
  const DWORD valueType = r.u32();
  const platform::Bytes value = r.blob();
  if (type) *type = valueType;
  *needed = static_cast<DWORD>(value.size());
  // Nothing is copied unless the whole value fits.
  if (!data || size < value.size()) return ERROR_MORE_DATA;
  if (!value.empty()) std::memcpy(data, value.data(), value.size());
  return ERROR_SUCCESS;
}

DWORD EnumPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPBYTE buffer, DWORD size, LPDWORD needed,
                         LPDWORD returned) {
  if (!needed || !returned) return ERROR_INVALID_PARAMETER;
  *returned = 0;
  WireWriter arguments;
  arguments.text(platform::textOrEmpty(keyName));
  platform::Bytes payload;
  if (DWORD error = callFor(printer, platform::spooler::kOpEnumPrinterData, arguments, &payload)) return error;
  WireReader r(payload);
  const uint32_t count = r.u32();
  // Room for the entry array comes first; names and data follow behind it.
  platform::BufferPacker packer(buffer, size, count * sizeof(PRINTER_ENUM_VALUESW));
  for (uint32_t i = 0; i < count; ++i) {
    const std::u16string name = r.text();
    PRINTER_ENUM_VALUESW entry{};
    // The reads must go in wire order, which is name, type, data, even when there is no room for
    // the entry; skipping one would shift the rest.
    entry.dwType = r.u32();
    const platform::Bytes data = r.blob();
    entry.pValueName = packer.addText(name);
    // In bytes with the NUL: a name of 4 characters gives (4 + 1) * 2 = 10.
    entry.cbValueName = static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR));
    entry.pData = data.empty() ? nullptr : packer.addBytes(data.data(), data.size());
    entry.cbData = static_cast<DWORD>(data.size());
    if (packer.fixedArea()) std::memcpy(packer.fixedArea() + i * sizeof entry, &entry, sizeof entry);
  }
  // A failed finish is reported as ERROR_MORE_DATA, and *returned stays 0.
  if (!packer.finish(needed)) return ERROR_MORE_DATA;
  *returned = count;
  return ERROR_SUCCESS;
}

DWORD EnumPrinterKeyW(HANDLE printer, LPCWSTR keyName, LPWSTR subkeys, DWORD size, LPDWORD needed) {
  if (!needed) return ERROR_INVALID_PARAMETER;
  WireWriter arguments;
  arguments.text(platform::textOrEmpty(keyName));
  platform::Bytes payload;
  if (DWORD error = callFor(printer, platform::spooler::kOpEnumPrinterKey, arguments, &payload)) return error;
  WireReader r(payload);
  // The names, each with its NUL, then one more NUL; an empty list is two
  // NULs.
  std::u16string list;
  // The subkeys "A" and "BC" become A, NUL, B, C, NUL, NUL: 6 units, so *needed is 12. With no
  // subkeys the two lines below leave two NULs, 4 bytes.
  for (uint32_t n = r.u32(); n > 0; --n) list += r.text() + u'\0';
  if (list.empty()) list += u'\0';
  list += u'\0';
  *needed = static_cast<DWORD>(list.size() * sizeof(WCHAR));
  // The size is compared in bytes, not characters, and the list is copied whole or not at all.
  if (!subkeys || size < *needed) return ERROR_MORE_DATA;
  std::memcpy(subkeys, list.data(), *needed);
  return ERROR_SUCCESS;
}

// A null key or value name goes out as an empty text, as in the set and get calls.
DWORD DeletePrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName) {
  WireWriter arguments;
  arguments.text(platform::textOrEmpty(keyName)).text(platform::textOrEmpty(valueName));
  return callFor(printer, platform::spooler::kOpDeletePrinterData, arguments, nullptr);
}

// Sends only the key; what happens to subkeys or values below it is the spooler's decision, seen
// here only as the returned code.
DWORD DeletePrinterKeyW(HANDLE printer, LPCWSTR keyName) {
  WireWriter arguments;
  arguments.text(platform::textOrEmpty(keyName));
  return callFor(printer, platform::spooler::kOpDeletePrinterKey, arguments, nullptr);
}
