/*
 * Lays a list of ports out in a caller's buffer as an array of PORT_INFO_1W or PORT_INFO_2W. The
 * packer first sets room aside for the whole array, then takes the texts port by port, and finish
 * settles the result and the needed size.
 */
#include <errhandlingapi.h>
#include <platform/buffer_packer.h>
#include <platform/port_info_packer.h>
#include <winerror.h>
#include <winspool.h>

#include <cstring>

namespace platform {

BOOL packPortInfo(const std::vector<PortInfo>& ports, DWORD level, BYTE* buffer, DWORD size, DWORD* needed,
                  DWORD* returned) {
  if (level != 1 && level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (returned) *returned = 0;
  const size_t structSize = level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W);
  BufferPacker packer(buffer, size, structSize * ports.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    const PortInfo& port = ports[i];
    // With no fixed area the texts are still added, so the needed size covers them.
    BYTE* slot = packer.fixedArea() ? packer.fixedArea() + i * structSize : nullptr;
    if (level == 1) {
      PORT_INFO_1W info{};
      info.pName = packer.addText(port.name);
      if (slot) std::memcpy(slot, &info, sizeof info);
    } else {
      PORT_INFO_2W info{};
      info.pPortName = packer.addText(port.name);
      info.pMonitorName = packer.addText(port.monitorName);
      info.pDescription = packer.addText(port.description);
      info.fPortType = port.portType;
      if (slot) std::memcpy(slot, &info, sizeof info);
    }
  }
  const BOOL ok = packer.finish(needed);
  // The count is optional and stays 0 unless the ports were delivered.
  if (ok && returned) *returned = static_cast<DWORD>(ports.size());
  return ok;
}

}  // namespace platform
