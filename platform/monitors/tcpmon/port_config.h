// One Standard TCP/IP port: where its jobs go and how, as kept under the
// monitor's Ports key and exchanged as PORT_DATA_1 through XcvData.
#pragma once

#include <tcpxcv.h>
#include <wintypes.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tcpmon {

struct PortConfig {
  std::u16string name;
  DWORD protocol = PROTOCOL_RAWTCP_TYPE;
  DWORD version = 1;
  std::u16string hostName;
  std::u16string ipAddress;
  DWORD portNumber = 0;  // 0: the protocol's usual port
  std::u16string queue;  // LPR only
  std::u16string snmpCommunity;
  DWORD snmpEnabled = 0;
  DWORD snmpIndex = 0;
  DWORD doubleSpool = 0;

  // The address to connect to: the host name, else the IP address.
  const std::u16string& address() const { return hostName.empty() ? ipAddress : hostName; }
  // The TCP port to connect to: 9100 for raw and 515 for LPR when none is set.
  uint16_t tcpPort() const;
};

// Whether a port can be kept and printed to: a plain name that can be a
// registry key, a known protocol, an address, a TCP port number, and for LPR
// a queue name that fits on the receive-job command line.
bool isUsable(const PortConfig& config);

// The port an "AddPort" or "ConfigPort" input describes. Nothing, with
// ERROR_INVALID_PARAMETER, for an input shorter than PORT_DATA_1, another
// version, a text without its terminator or a port that isUsable refuses.
std::optional<PortConfig> portConfigFromData(const BYTE* data, DWORD size, DWORD* error);

// The record "GetConfigInfo" answers with.
PORT_DATA_1 portDataFromConfig(const PortConfig& config);

}  // namespace tcpmon
