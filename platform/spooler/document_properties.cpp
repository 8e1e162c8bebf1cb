// DocumentPropertiesW, answered by the stand-in driver.
#include <errhandlingapi.h>
#include <winerror.h>
#include <winspool.h>
#include <winuser.h>

#include <cstring>
#include <vector>

#include "standin_driver.h"

namespace {

// The DEVMODE a printer level holds, empty when the level holds none.
platform::Bytes levelDevMode(HANDLE printer, DWORD level) {
  DWORD needed = 0;
  GetPrinterW(printer, level, nullptr, 0, &needed);
  if (needed == 0) return {};
  std::vector<BYTE> buffer(needed);
  if (!GetPrinterW(printer, level, buffer.data(), needed, &needed)) return {};
  const auto* info = reinterpret_cast<const PRINTER_INFO_8W*>(buffer.data());
  if (!info->pDevMode) return {};
  const auto* bytes = reinterpret_cast<const BYTE*>(info->pDevMode);
  return platform::Bytes(bytes, bytes + info->pDevMode->dmSize + info->pDevMode->dmDriverExtra);
}

std::u16string printerNameOf(HANDLE printer) {
  DWORD needed = 0;
  GetPrinterW(printer, 4, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed ? needed : 1);
  if (!GetPrinterW(printer, 4, buffer.data(), needed, &needed)) return u"";
  return reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data())->pPrinterName;
}

// The DEVMODE the caller's documents start from: its own, else the
// printer's; one the driver does not know gives way to the driver's
// defaults with its public fields merged in.
platform::Bytes currentDevMode(HANDLE printer) {
  platform::Bytes devMode = levelDevMode(printer, 9);
  if (devMode.empty()) devMode = levelDevMode(printer, 8);
  if (platform::spooler::isDriverDevMode(devMode)) return devMode;
  platform::Bytes defaults = platform::spooler::defaultDevMode(printerNameOf(printer));
  if (devMode.size() >= sizeof(DEVMODEW)) {
    DEVMODEW publicPart;
    std::memcpy(&publicPart, devMode.data(), sizeof publicPart);
    publicPart.dmDriverExtra = 0;  // a foreign private part is not the driver's
    platform::spooler::mergeDevMode(defaults, publicPart);
  }
  return defaults;
}

}  // namespace

LONG DocumentPropertiesW(HWND /*window*/, HANDLE printer, LPWSTR deviceName, PDEVMODEW output, PDEVMODEW input,
                         DWORD mode) {
  HANDLE opened = nullptr;
  if (!printer) {
    if (!OpenPrinterW(deviceName, &opened, nullptr)) return -1;
    printer = opened;
  }
  LONG result = IDOK;
  platform::Bytes devMode = currentDevMode(printer);
  if (devMode.empty()) {
    result = -1;
  } else if (mode == 0) {
    result = static_cast<LONG>(devMode.size());
  } else {
    if ((mode & DM_IN_BUFFER) && input) {
      // The stand-in driver knows only the current public layout; a DEVMODE
      // of another size is refused, as a driver refuses one it cannot read.
      if (input->dmSize != sizeof(DEVMODEW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        if (opened) ClosePrinter(opened);
        return -1;
      }
      platform::spooler::mergeDevMode(devMode, *input);
    }
    if (mode & DM_OUT_BUFFER) {
      if (!output) {
        SetLastError(ERROR_INVALID_PARAMETER);
        result = -1;
      } else {
        std::memcpy(output, devMode.data(), devMode.size());
      }
    }
  }
  if (opened) ClosePrinter(opened);
  return result;
}
