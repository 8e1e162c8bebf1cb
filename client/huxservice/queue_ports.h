// The ports and rights a queue's printer gets: a Standard TCP/IP port made
// (or taken over) for the printer, a port of the product's own monitor named
// with the queue id, the folder a driver package is unpacked into, and the
// lock-down of a hooked printer's owner, access list and attributes with
// its restore. Callers hold the service's queue-installation lock.
#pragma once

#include <windows.h>

#include <string>

#include "client/huxservice/chux_service.h"

// Adds a Standard TCP/IP port named like the printer, else the first free
// one of "<printer>_1" to "<printer>_99"; an existing port that no printer
// uses is reconfigured and taken over. True with `portName` set to the port;
// false with `portName` as it was.
bool createStandardTcpPort(const std::u16string& printerName, std::u16string& portName,
                           const std::u16string& address, DWORD portNumber, const std::u16string& lprQueueName,
                           const std::u16string& snmpCommunity, DWORD snmpIndex);

// Adds the port to the product's monitor and writes its values (the address,
// "127.0.0.1" when empty). False, with nothing written, when the monitor did
// not take the port; the error is then the spooler's last error.
bool addOwnMonitorPort(const std::u16string& portName, const std::u16string& address);

// The port of the product's monitor named with the queue id; the shared
// port when it cannot be added.
void createOwnMonitorPort(std::u16string& portName, const std::string& queueId, const std::u16string& address);

// At the service's first start: every shared queue whose printer opens gets
// a port of the product's monitor named with its queue id, and its printer
// is put on it; a port the printer cannot be put on is deleted again.
void createQueueNamedPorts();

// Unpacks the package's recorded archive into "<driverDirectory>\<package>\"
// (the folder is handed back). False when no archive is recorded, the
// package id is not one plain name, the folder cannot be made or the archive
// does not unpack.
bool unpackDriverPackage(const std::u16string& driverDirectory, const std::u16string& packageId,
                         std::u16string& packageFolder);

// The access list a hooked printer gets on a Windows of this version: from
// Windows 8 on with the entries of the app containers.
std::u16string lockedDownPrinterDacl(DWORD majorVersion, DWORD minorVersion);

// Saves the printer's owner, access list and attributes as the queue's
// restore data (under the queue-registry lock), then makes the local system
// the owner, sets the locked-down access list and makes the printer spool
// its jobs (queued, not direct, printed jobs not kept).
void securePrinter(const std::u16string& printerName, const std::u16string& queueId, client::ServiceLock& queueRegistryLock,
                   DWORD majorVersion, DWORD minorVersion);

// Gives the queue's printer back its saved access list, owner and attributes;
// for each one without saved data or that cannot be set, the safe default
// (the local printer rights, BUILTIN\Administrators, not queued). True when
// all three were restored from the saved data.
bool restorePrinterRights(const std::u16string& queueId);
