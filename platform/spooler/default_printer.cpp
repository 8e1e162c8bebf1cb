// The caller's default printer: the "Device" value of its own registry's
// Windows key, "NAME,winspool,Ne00:", as Windows keeps it.
#include <errhandlingapi.h>
#include <winerror.h>
#include <winreg.h>
#include <winspool.h>

#include <string>
#include <vector>

namespace {

constexpr char16_t kWindowsKey[] = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";

std::u16string storedDefault() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kWindowsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return u"";
  WCHAR value[512] = {};
  DWORD size = sizeof value - sizeof(WCHAR), type = 0;
  const LONG rc = RegQueryValueExW(key, u"Device", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return u"";
  std::u16string device(value);
  // Laser,winspool,Ne00: gives Laser. With no comma find returns npos, and substr then keeps the
  // whole text.
  return device.substr(0, device.find(u','));
}

// The printer's name as the spooler spells it; empty when there is no such
// printer.
std::u16string spelledPrinterName(const std::u16string& name) {
  HANDLE printer = nullptr;
  // OpenPrinterW takes a writable string, so it gets a copy.
  std::u16string copy = name;
  if (!OpenPrinterW(copy.data(), &printer, nullptr)) return u"";
  DWORD needed = 0;
  // This first call is made for the size it leaves in needed, with no buffer to fill. If the
  // second one fails, the caller's own spelling is returned, since the printer did open.
  GetPrinterW(printer, 4, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed ? needed : 1);
  std::u16string spelled = name;
  if (GetPrinterW(printer, 4, buffer.data(), needed, &needed))
    spelled = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data())->pPrinterName;
  ClosePrinter(printer);
  return spelled;
}

std::u16string firstPrinter() {
  DWORD needed = 0, returned = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buffer(needed ? needed : 1);
  // An enumeration of no printers succeeds with nothing in the buffer, so the count has to be
  // checked before the first structure is read.
  if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, buffer.data(), needed, &needed, &returned) || returned == 0)
    return u"";
  return reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data())->pPrinterName;
}

}  // namespace

BOOL GetDefaultPrinterW(LPWSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string name = storedDefault();
  if (name.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // Sizes here are in characters and include the closing NUL: Laser needs 6. The same number is
  // stored on success and when the buffer is missing or short, so a caller can ask first with a
  // null buffer.
  const DWORD needed = static_cast<DWORD>(name.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  name.copy(buffer, name.size());
  buffer[name.size()] = 0;
  *size = needed;
  return TRUE;
}

BOOL SetDefaultPrinterW(LPCWSTR printerName) {
  std::u16string name = printerName ? printerName : u"";
  if (name.empty()) {
    // With no name the first printer becomes the default, unless there is
    // a default already.
    if (!storedDefault().empty()) return TRUE;
    name = firstPrinter();
    if (name.empty()) {
      SetLastError(ERROR_INVALID_PRINTER_NAME);
      return FALSE;
    }
  } else {
    // A name that cannot be opened is refused; otherwise the spelling the spooler reports is what
    // gets stored.
    name = spelledPrinterName(name);
    if (name.empty()) {
      SetLastError(ERROR_INVALID_PRINTER_NAME);
      return FALSE;
    }
  }
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kWindowsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return FALSE;
  const std::u16string device = name + u",winspool,Ne00:";
  // REG_SZ data is counted in bytes and includes the NUL: Laser,winspool,Ne00: has 20 characters,
  // so 42 bytes are written.
  const LONG rc = RegSetValueExW(key, u"Device", 0, REG_SZ, reinterpret_cast<const BYTE*>(device.c_str()),
                                 static_cast<DWORD>((device.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return FALSE;
  }
  return TRUE;
}
