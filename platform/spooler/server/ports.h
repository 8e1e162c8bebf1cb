// Ports and their monitors, as the spooler's other areas need them.
#pragma once

#include <platform/spooler_protocol.h>

#include <optional>
#include <string>

#include "dispatcher.h"

namespace platform::spooler {

// Opens ",XcvMonitor NAME" or ",XcvPort NAME" (nothing for other names):
// the reply to OpenPrinterW.
std::optional<Bytes> openXcv(CallContext& context, const std::u16string& name, ACCESS_MASK access);

// Whether a printer's port list ("LPT1:" or "LPT1:,LPT2:") names the port.
bool portListNames(const std::u16string& ports, const std::u16string& port);

}  // namespace platform::spooler
