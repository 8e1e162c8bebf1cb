#pragma once

#include <platform/spooler_records.h>

#include <vector>

namespace platform::spooler {

// The calling user's printer connections, named "\\SERVER\PRINTER".
std::vector<PrinterRecord> userPrinterConnections();

}  // namespace platform::spooler
