// The port monitors that come with the platform, as Windows ships its own:
// "Standard TCP/IP Port" (tcpmon.dll) and "Local Port" (localmon.dll).
// Monitors are registered under
// HKLM\SYSTEM\CurrentControlSet\Control\Print\Monitors\NAME with the value
// Driver naming their library; the libraries are modules Windows ships,
// found in the system folder by their name or full path (libloaderapi.h).
#pragma once

#include <span>
#include <string_view>

namespace platform::spooler {

struct ShippedMonitor {
  std::u16string_view name;
  std::u16string_view driver;
};

std::span<const ShippedMonitor> shippedMonitors();

// Registers the shipped monitors on this machine root, as Windows comes with
// them, for the spooler at its start: each monitor whose key has no Driver
// value gets one. A Driver value that is there is kept, so a monitor
// registered in a shipped one's place stays registered. False when a key or
// value could not be written.
bool registerShippedMonitors();

}  // namespace platform::spooler
