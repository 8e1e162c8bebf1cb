#include "common/printer_helpers.h"

#include <windows.h>
#include <winspool.h>

#include <vector>

#include "common/opened_printer.h"


bool canOpenPrinter(const std::u16string& printerName) {
  return static_cast<bool>(OpenedPrinter(printerName, PRINTER_ACCESS_USE));
}

std::u16string getPrinterDriverName(const std::u16string& printerName) {
  OpenedPrinter printer(printerName, PRINTER_ACCESS_USE);
  if (!printer) return {};
  DWORD needed = 0;
  GetPrinterW(printer.get(), 2, nullptr, 0, &needed);
  if (needed < sizeof(PRINTER_INFO_2W)) return {};
  std::vector<BYTE> buffer(needed);
  if (!GetPrinterW(printer.get(), 2, buffer.data(), needed, &needed)) return {};
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  return info->pDriverName ? std::u16string(info->pDriverName) : std::u16string();
}

bool printerHasDriver(const std::u16string& printerName, const std::u16string& driverName) {
  return canOpenPrinter(printerName) && getPrinterDriverName(printerName) == driverName;
}
