// Small questions to the print spooler about one printer. No function throws
// or logs; every printer handle opened is closed.
#pragma once

#include <string>

// True when the printer opens for use.
bool canOpenPrinter(const std::u16string& printerName);

// The driver of the printer's level-2 information; empty when the printer
// cannot be opened or read.
std::u16string getPrinterDriverName(const std::u16string& printerName);

// True when the printer opens and its driver is exactly driverName.
bool printerHasDriver(const std::u16string& printerName, const std::u16string& driverName);
