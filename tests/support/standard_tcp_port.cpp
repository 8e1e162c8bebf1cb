/*
 * Fills one PORT_DATA_1 and sends it to the TCP/IP port monitor through an Xcv handle, which is
 * closed before the result is returned.
 */
#include "support/standard_tcp_port.h"

#include <tcpxcv.h>
#include <winspool.h>

#include <algorithm>

namespace testsupport {
namespace {

template <size_t N>
bool putField(WCHAR (&field)[N], const std::u16string& text) {
  // The terminator needs a place too: a field of N characters holds at most N - 1 of text.
  if (text.size() >= N) return false;
  std::copy(text.begin(), text.end(), field);
  field[text.size()] = 0;
  return true;
}

}  // namespace

DWORD setRawTcpPort(const std::u16string& name, const std::u16string& host, DWORD port) {
  PORT_DATA_1 data{};
  data.dwVersion = 1;
  data.dwProtocol = PROTOCOL_RAWTCP_TYPE;
  data.cbSize = sizeof data;
  data.dwPortNumber = port;
  if (!putField(data.sztPortName, name) || !putField(data.sztHostAddress, host)) return ERROR_INVALID_PARAMETER;
  WCHAR monitor[] = u",XcvMonitor Standard TCP/IP Port";
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
  HANDLE xcv = nullptr;
  if (!OpenPrinterW(monitor, &xcv, &defaults)) return GetLastError();
  DWORD error = ERROR_SUCCESS;
  // ConfigPort is sent only when AddPort reports that the port already exists; any other result,
  // success included, ends the loop.
  for (const WCHAR* command : {u"AddPort", u"ConfigPort"}) {
    DWORD needed = 0, status = 0;
    const BOOL sent =
        XcvDataW(xcv, command, reinterpret_cast<PBYTE>(&data), sizeof data, nullptr, 0, &needed, &status);
    // A failed call leaves its error in GetLastError, while a delivered command reports the
    // monitor's own result in status.
    error = sent ? status : GetLastError();
    if (error != ERROR_ALREADY_EXISTS) break;
  }
  ClosePrinter(xcv);
  return error;
}

}  // namespace testsupport
