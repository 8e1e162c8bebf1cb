// EnumPorts results as a port monitor (and the spooler gathering from its
// monitors) lays them out: PORT_INFO_1W or PORT_INFO_2W structures first,
// their texts after them, with the size protocol of every level call.
#pragma once

#include <wintypes.h>

#include <string>
#include <vector>

namespace platform {

struct PortInfo {
  std::u16string name;
  std::u16string monitorName;
  std::u16string description;
  DWORD portType = 0;  // PORT_TYPE_* flags
};

// Levels 1 and 2; any other level is FALSE with ERROR_INVALID_LEVEL. A
// buffer too small is FALSE with ERROR_INSUFFICIENT_BUFFER, *needed the exact
// size and *returned 0; success is TRUE with last error 0.
BOOL packPortInfo(const std::vector<PortInfo>& ports, DWORD level, BYTE* buffer, DWORD size, DWORD* needed,
                  DWORD* returned);

}  // namespace platform
