// The port and monitor calls of the spooler API.
#include <errhandlingapi.h>
#include <platform/port_info_packer.h>
#include <platform/spooler_protocol.h>
#include <winerror.h>
#include <winspool.h>

#include <cstring>
#include <vector>

#include "printer_handle.h"

namespace {

using platform::WireReader;
using platform::WireWriter;

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Ends the calls that return nothing but success or failure; the payload is not looked at.
BOOL finish(const platform::spooler::Reply& reply) {
  if (!reply.ok) return fail(reply.error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

BOOL EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPort, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
  // Checked here too, although packPortInfo repeats it, so that a bad level sends no request.
  if (Level != 1 && Level != 2) return fail(ERROR_INVALID_LEVEL);
  if (!pcbNeeded || !pcReturned) return fail(RPC_X_NULL_REF_POINTER);
  *pcReturned = 0;
  WireWriter request;
  request.u32(platform::spooler::kOpEnumPorts).optionalText(pName);
  auto reply = platform::spooler::call(request);
  if (!reply.ok) return fail(reply.error);
  WireReader r(reply.payload);
  // The reply starts with the number of ports. The four reads below must keep the order in which
  // the spooler writes a port.
  std::vector<platform::PortInfo> ports(r.u32());
  for (auto& port : ports) {
    port.name = r.text();
    port.monitorName = r.text();
    port.description = r.text();
    port.portType = r.u32();
  }
  return platform::packPortInfo(ports, Level, pPort, cbBuf, pcbNeeded, pcReturned);
}

BOOL AddPortExW(LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName) {
  if (Level != 1) return fail(ERROR_INVALID_LEVEL);
  const auto* info = reinterpret_cast<const PORT_INFO_1W*>(lpBuffer);
  // Both names are required and travel as plain text; only the server name may be null.
  if (!info || !info->pName || !lpMonitorName) return fail(ERROR_INVALID_PARAMETER);
  WireWriter request;
  request.u32(platform::spooler::kOpAddPortEx).optionalText(pName).u32(Level).text(info->pName).text(lpMonitorName);
  return finish(platform::spooler::call(request));
}

// The window handle is unnamed because no dialog is shown; the port is identified by its name
// alone.
BOOL DeletePortW(LPWSTR pName, HWND, LPWSTR pPortName) {
  if (!pPortName) return fail(ERROR_INVALID_PARAMETER);
  WireWriter request;
  request.u32(platform::spooler::kOpDeletePort).optionalText(pName).text(pPortName);
  return finish(platform::spooler::call(request));
}

BOOL AddMonitorW(LPWSTR pName, DWORD Level, LPBYTE pMonitors) {
  if (Level != 2) return fail(ERROR_INVALID_LEVEL);
  const auto* info = reinterpret_cast<const MONITOR_INFO_2W*>(pMonitors);
  // The monitor's name and DLL are required. The environment may be null, so it goes as optional
  // text between them.
  if (!info || !info->pName || !info->pDLLName) return fail(ERROR_INVALID_PARAMETER);
  WireWriter request;
  request.u32(platform::spooler::kOpAddMonitor)
      .optionalText(pName)
      .u32(Level)
      .text(info->pName)
      .optionalText(info->pEnvironment)
      .text(info->pDLLName);
  return finish(platform::spooler::call(request));
}

// Passes a named request with its input to the object behind an Xcv handle and brings back output,
// a status and a size. The return value covers only the trip to the spooler: a nonzero *pdwStatus
// still comes with TRUE, so callers must look at both.
BOOL XcvDataW(HANDLE hXcv, PCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData, PBYTE pOutputData,
              DWORD cbOutputData, PDWORD pcbOutputNeeded, PDWORD pdwStatus) {
  uint32_t id = 0;
  // The lookup has already set the last error, so FALSE is enough.
  if (!platform::spooler::printerHandleId(hXcv, &id)) return FALSE;
  if (!pszDataName || !pcbOutputNeeded || !pdwStatus || (cbInputData && !pInputData) || (cbOutputData && !pOutputData))
    return fail(ERROR_INVALID_PARAMETER);
  WireWriter request;
  // The output capacity goes along as a number; the buffer itself stays in this process.
  request.u32(platform::spooler::kOpXcvData).u32(id).text(pszDataName).blob(pInputData, cbInputData).u32(cbOutputData);
  auto reply = platform::spooler::call(request);
  if (!reply.ok) return fail(reply.error);
  WireReader r(reply.payload);
  *pdwStatus = r.u32();
  *pcbOutputNeeded = r.u32();
  const auto output = r.blob();
  // Copies no more than fits: 10 bytes of output for a 4-byte buffer give 4 bytes, and
  // *pcbOutputNeeded carries the spooler's figure. Empty output skips the copy, as pOutputData may
  // then be null.
  if (!output.empty()) std::memcpy(pOutputData, output.data(), std::min<size_t>(output.size(), cbOutputData));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
