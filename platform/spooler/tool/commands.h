// The commands of prnadmin.exe. Each takes its operands (UTF-16) and writes
// what it lists to `out`; the result is the Win32 error of the spooler call
// that failed, or 0.
#pragma once

#include <wintypes.h>

#include <ostream>
#include <string>
#include <vector>

namespace prnadmin {

using Args = std::vector<std::u16string>;

DWORD addPrinter(const Args& args, std::ostream& out);     // NAME DRIVER PORT [COMMENT]
DWORD deletePrinter(const Args& args, std::ostream& out);  // NAME
DWORD listPrinters(const Args& args, std::ostream& out);   // (none)
DWORD addTcpPort(const Args& args, std::ostream& out);     // NAME HOST [PORTNUMBER] [LPRQUEUE]
DWORD addPort(const Args& args, std::ostream& out);        // NAME MONITOR
DWORD deletePort(const Args& args, std::ostream& out);     // NAME
DWORD listPorts(const Args& args, std::ostream& out);      // (none)
DWORD addDriver(const Args& args, std::ostream& out);      // NAME [ENVIRONMENT [DRIVERFILE [DATAFILE [CONFIGFILE]]]]
DWORD printFile(const Args& args, std::ostream& out);      // PRINTER FILE [DOCUMENTNAME]

}  // namespace prnadmin
