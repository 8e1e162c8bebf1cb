#include "common/devmode_helpers.h"

#include <winspool.h>
#include <winuser.h>

#include "common/opened_printer.h"

namespace {

constexpr UINT kBroadcastTimeoutMs = 1000;

// Merges the caller's settings into a complete DEVMODE in place and stores
// it at level 8 (every user's default) or 9 (the caller's own).
bool storeDevmode(const std::u16string& printerName, DEVMODEW* devMode, ACCESS_MASK access, DWORD level) {
  if (!devMode) return false;
  OpenedPrinter printer(printerName, access);
  if (!printer) return false;
  std::u16string device = printerName;
  if (DocumentPropertiesW(nullptr, printer.get(), device.data(), devMode, devMode, DM_IN_BUFFER | DM_OUT_BUFFER) !=
      IDOK)
    return false;
  PRINTER_INFO_8W info = {devMode};  // PRINTER_INFO_9W has the same one field
  if (!SetPrinterW(printer.get(), level, reinterpret_cast<LPBYTE>(&info), 0)) return false;
  // Running programs reread the printer's settings; whether they answer in
  // time does not change the result.
  SendMessageTimeoutW(HWND_BROADCAST, WM_DEVMODECHANGE, 0, reinterpret_cast<LPARAM>(device.c_str()), SMTO_NORMAL,
                      kBroadcastTimeoutMs, nullptr);
  return true;
}

}  // namespace

bool getPrinterDevmode(const std::u16string& printerName, BYTE* buffer, DWORD* size) {
  if (!size) return false;
  OpenedPrinter printer(printerName, PRINTER_ACCESS_USE);
  if (!printer) return false;
  std::u16string device = printerName;
  const LONG needed = DocumentPropertiesW(nullptr, printer.get(), device.data(), nullptr, nullptr, 0);
  if (needed < 0) return false;
  if (*size < static_cast<DWORD>(needed) || !buffer) {
    *size = static_cast<DWORD>(needed);
    return false;
  }
  if (DocumentPropertiesW(nullptr, printer.get(), device.data(), reinterpret_cast<DEVMODEW*>(buffer), nullptr,
                          DM_OUT_BUFFER) != IDOK)
    return false;
  *size = static_cast<DWORD>(needed);
  return true;
}

bool setPrinterDefaultDevmode(const std::u16string& printerName, DEVMODEW* devMode) {
  return storeDevmode(printerName, devMode, PRINTER_ALL_ACCESS, 8);
}

bool setPrinterUserDevmode(const std::u16string& printerName, DEVMODEW* devMode) {
  return storeDevmode(printerName, devMode, PRINTER_ACCESS_USE, 9);
}
