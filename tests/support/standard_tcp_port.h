// A Standard TCP/IP port of the spooler stand-in, set up as a port wizard
// does: "AddPort" or "ConfigPort" through the monitor's Xcv interface.
#pragma once

#include <windows.h>

#include <string>

namespace testsupport {

// A raw TCP port named `name` that prints to host:port: added, or an
// existing port of that name pointed there ("ConfigPort"); the Win32 error
// of the call that failed, or 0.
DWORD setRawTcpPort(const std::u16string& name, const std::u16string& host, DWORD port);

}  // namespace testsupport
