// "/if": installs a printer from an INF. The driver of the model "/m" is
// installed from the INF "/f" (its files copied through a SetupAPI file
// queue into the printer driver folder) unless "/u" finds it installed
// already; then the printer "/b" is created on the port "/r". "/z" (no
// share) and "/Gw" (warn about unsigned drivers) change nothing here.
#pragma once

#include <wintypes.h>

#include "printui_command.h"

namespace printui {

DWORD installPrinter(const Command& command);

}  // namespace printui
