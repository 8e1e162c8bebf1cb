// "/p": the property sheet of the printer "/n".
#pragma once

#include <wintypes.h>

#include "printui_command.h"

namespace printui {

// Opens the printer as the sheet would and records the sheet in the printer
// tool's journal (platform/printer_tool_journal.h); the printer's open
// error when it cannot be opened.
DWORD showPrinterProperties(const Command& command);

}  // namespace printui
