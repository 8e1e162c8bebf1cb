/*
 * Builds a PORT_DATA_1 from the caller's texts and numbers and hands it to the Standard TCP/IP
 * monitor in one XcvData request. The add and config entry points differ only in the command name
 * they pass on. Reconfiguring first asks whether the port belongs to this monitor and reduces the
 * result to a bool. Texts are checked before the monitor is opened, so an oversized one causes no
 * request.
 */
#include "client/huxservice/standard_tcp_port.h"

#include <tcpxcv.h>
#include <winspool.h>

#include <cstring>

#include "common/opened_printer.h"
#include "common/printer_helpers.h"

namespace {

constexpr char16_t kStandardTcpMonitor[] = u",XcvMonitor Standard TCP/IP Port";

// N counts the terminating null too: a field of 33 takes at most 32 characters, and a text of 33
// is refused with the field unchanged.
template <size_t N>
bool put(WCHAR (&field)[N], const std::u16string& text) {
  if (text.size() >= N) return false;
  std::memcpy(field, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return true;
}

bool fillPortData(PORT_DATA_1& data, const std::u16string& portName, const std::u16string& address,
                  DWORD portNumber, const std::u16string& lprQueueName, const std::u16string& snmpCommunity,
                  DWORD snmpIndex) {
  // Zeroing first leaves no stack garbage in the fields not set below.
  data = {};
  data.dwVersion = 1;
  data.dwProtocol = lprQueueName.empty() ? PROTOCOL_RAWTCP_TYPE : PROTOCOL_LPR_TYPE;
  data.cbSize = sizeof data;
  data.dwPortNumber = portNumber;
  data.dwSNMPEnabled = 0;  // the community and index are kept for when it is switched on
  data.dwSNMPDevIndex = snmpIndex;
  // The address goes into two fields of different size, so the shorter one limits its length.
  return put(data.sztPortName, portName) && put(data.sztHostAddress, address) &&
         put(data.sztSNMPCommunity, snmpCommunity) && put(data.sztQueue, lprQueueName) &&
         put(data.sztIPAddress, address);
}

}  // namespace

int xcvStandardTcpMonitor(const std::u16string& portName, const std::u16string& address, DWORD portNumber,
                          const std::u16string& lprQueueName, const std::u16string& snmpCommunity, DWORD snmpIndex,
                          const std::u16string& command, DWORD* status) {
  PORT_DATA_1 data;
  if (!fillPortData(data, portName, address, portNumber, lprQueueName, snmpCommunity, snmpIndex)) return 0;
  const OpenedPrinter xcv(kStandardTcpMonitor, SERVER_ACCESS_ADMINISTER);
  if (!xcv) return 0;
  // Starts as an error, so a call that fails without writing a status is not reported as
  // ERROR_SUCCESS.
  DWORD needed = 0, monitorStatus = ERROR_INVALID_FUNCTION;
  const BOOL called = XcvDataW(xcv.get(), command.c_str(), reinterpret_cast<PBYTE>(&data), sizeof data, nullptr, 0,
                               &needed, &monitorStatus);
  if (status) *status = monitorStatus;
  // XcvDataW can return TRUE while the monitor refuses the command, so both results count.
  return called && monitorStatus == ERROR_SUCCESS ? 1 : 0;
}

int addStandardTcpPort(const std::u16string& portName, const std::u16string& address, DWORD portNumber,
                       const std::u16string& lprQueueName, const std::u16string& snmpCommunity, DWORD snmpIndex,
                       DWORD* status) {
  return xcvStandardTcpMonitor(portName, address, portNumber, lprQueueName, snmpCommunity, snmpIndex, u"AddPort",
                               status);
}

int configStandardTcpPort(const std::u16string& portName, const std::u16string& address, DWORD portNumber,
                          const std::u16string& lprQueueName, const std::u16string& snmpCommunity, DWORD snmpIndex,
                          DWORD* status) {
  return xcvStandardTcpMonitor(portName, address, portNumber, lprQueueName, snmpCommunity, snmpIndex, u"ConfigPort",
                               status);
}

bool reconfigureStandardTcpPort(const std::u16string& portName, const std::u16string& address, DWORD portNumber,
                                const std::u16string& lprQueueName, const std::u16string& snmpCommunity,
                                DWORD snmpIndex) {
  if (!isStandardTcpPort(portName)) return true;
  DWORD status = 0;
  // The status stays 0, the same as ERROR_SUCCESS, when no request was made, so only the return
  // value decides.
  return configStandardTcpPort(portName, address, portNumber, lprQueueName, snmpCommunity, snmpIndex, &status) == 1;
}
