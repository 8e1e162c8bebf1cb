// Jobs, as the printer calls need them.
#pragma once

#include "open_handles.h"

namespace platform::spooler {

// ClosePrinter of a handle with a document open ends the document, which
// then prints.
void endOpenDocument(OpenObject& object);

// The number of the printer's jobs.
DWORD jobCountOf(const std::u16string& printerName);

}  // namespace platform::spooler
