// The port monitors that come with the platform, as Windows ships its own:
// "Standard TCP/IP Port" (tcpmon.dll) and "Local Port" (localmon.dll).
// Monitors are registered under
// HKLM\SYSTEM\CurrentControlSet\Control\Print\Monitors\NAME with the value
// Driver naming their library, which lives in C:\Windows\System32, where
// other modules (a monitor that wraps tcpmon.dll, say) find it by full path.
#pragma once

#include <span>
#include <string_view>

namespace platform::spooler {

struct ShippedMonitor {
  std::u16string_view name;
  std::u16string_view driver;
};

std::span<const ShippedMonitor> shippedMonitors();

// Makes the shipped monitors loadable on this machine root, for the spooler
// at its start: each library is put in C:\Windows\System32 when that folder
// lacks it (a link to the file the build made), and each monitor whose key
// has no Driver value gets one. A Driver value that is there is kept, so a
// monitor registered in a shipped one's place stays registered. False when
// a library or a key could not be put in place.
bool installShippedMonitors();

}  // namespace platform::spooler
