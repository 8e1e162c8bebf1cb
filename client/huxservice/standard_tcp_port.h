// Ports of the Standard TCP/IP Port monitor, configured through the
// monitor's XcvData interface with a PORT_DATA_1: the printer address, the
// TCP port, the LPR queue name (raw printing when empty) and the SNMP
// community and index. Each call opens the monitor, makes one request and
// closes it; none keeps state or takes a lock.
#pragma once

#include <windows.h>

#include <string>

// One XcvData command ("AddPort", "ConfigPort") for the port: 1 when the
// monitor took it (status ERROR_SUCCESS), else 0. `status` receives the
// monitor's status word; it stays untouched when the monitor cannot be
// opened. A text that does not fit its field is refused (0), never cut.
int xcvStandardTcpMonitor(const std::u16string& portName, const std::u16string& address, DWORD portNumber,
                          const std::u16string& lprQueueName, const std::u16string& snmpCommunity, DWORD snmpIndex,
                          const std::u16string& command, DWORD* status);
int addStandardTcpPort(const std::u16string& portName, const std::u16string& address, DWORD portNumber,
                       const std::u16string& lprQueueName, const std::u16string& snmpCommunity, DWORD snmpIndex,
                       DWORD* status);
int configStandardTcpPort(const std::u16string& portName, const std::u16string& address, DWORD portNumber,
                          const std::u16string& lprQueueName, const std::u16string& snmpCommunity, DWORD snmpIndex,
                          DWORD* status);

// Points the port at the new values when it is a Standard TCP/IP port;
// ports of other monitors are left alone. False only when the monitor did
// not take the new configuration.
bool reconfigureStandardTcpPort(const std::u16string& portName, const std::u16string& address, DWORD portNumber,
                                const std::u16string& lprQueueName, const std::u16string& snmpCommunity,
                                DWORD snmpIndex);
