// The Windows printer properties of a printer, through the printer tool
// ("rundll32 printui.dll,PrintUIEntry /p /n "name"") from the system folder.
#pragma once

#include <string>

namespace velmora::search {

// The tool's command line; none for a name holding a double quote, which
// could end the quoted argument and add switches of its own.
std::u16string printerPropertiesCommandLine(const std::u16string& printerName);

// Starts the tool and waits for it to end; false when it could not start
// (or the name was refused).
bool runPrinterProperties(const std::u16string& printerName);

}  // namespace velmora::search
