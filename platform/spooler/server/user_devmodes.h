// Each user's own DEVMODE of a printer (SetPrinterW level 9): kept under the
// printer's key by the user's account, so it goes with the printer.
#pragma once

#include <platform/wire.h>

#include <string>

namespace platform::spooler {

Bytes readUserDevMode(const std::u16string& printer, uint32_t uid);
bool writeUserDevMode(const std::u16string& printer, uint32_t uid, const Bytes& devMode);

}  // namespace platform::spooler
