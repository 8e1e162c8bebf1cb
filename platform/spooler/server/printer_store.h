// Printers as the spooler keeps them: one key per printer under
// HKLM\SYSTEM\CurrentControlSet\Control\Print\Printers, named as the printer,
// existing exactly while the printer does.
#pragma once

#include <platform/spooler_records.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::spooler {

inline constexpr const char16_t* kPrintersKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";

// A printer name the spooler accepts: not empty, at most 220 characters, no
// backslash or comma (they separate server, printer and Xcv parts).
bool isValidPrinterName(const std::u16string& name);

std::optional<PrinterRecord> readPrinter(const std::u16string& name);
bool writePrinter(const PrinterRecord& record);
bool deletePrinterRecord(const std::u16string& name);
std::vector<std::u16string> printerNames();

}  // namespace platform::spooler
