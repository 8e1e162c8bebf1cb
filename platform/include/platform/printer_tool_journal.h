// The journal of the printer tool's property sheets: a machine without a
// desktop cannot show them, so each sheet that "/p" opens is recorded in
// <root>/state/printui/journal instead, one printer name a record.
#pragma once

#include <string>
#include <vector>

namespace platform {

void recordPrinterPropertiesShown(const std::u16string& printerName);
// The printers whose sheets were shown, in order.
std::vector<std::u16string> readPrinterPropertiesJournal();

}  // namespace platform
