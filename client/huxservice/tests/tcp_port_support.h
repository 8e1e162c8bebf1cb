// Standard TCP/IP ports on the spooler stand-in for tests: adding a raw
// port and reading a port's configuration back through XcvData.
#pragma once

#include <gtest/gtest.h>
#include <tcpxcv.h>
#include <windows.h>
#include <winspool.h>

#include <optional>
#include <string>

namespace tcpporttest {

// The structure starts zeroed, and copy adds no terminator of its own: stopping one short of each
// field's length keeps the last unit NUL. A longer text is cut there without an error.
inline PORT_DATA_1 rawPort(const std::u16string& name, const std::u16string& address, DWORD port) {
  PORT_DATA_1 data{};
  name.copy(data.sztPortName, MAX_PORTNAME_LEN - 1);
  address.copy(data.sztHostAddress, MAX_NETWORKNAME_LEN - 1);
  data.dwVersion = 1;
  data.dwProtocol = PROTOCOL_RAWTCP_TYPE;
  data.cbSize = sizeof data;
  data.dwPortNumber = port;
  return data;
}

// The parameter is a copy because XcvDataW takes its input through a non-const pointer. A failed
// ASSERT is recorded but leaves only this function, so the calling test runs on.
inline void addPort(PORT_DATA_1 data) {
  std::u16string monitor = u",XcvMonitor Standard TCP/IP Port";
  PRINTER_DEFAULTSW admin{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
  HANDLE xcv = nullptr;
  ASSERT_TRUE(OpenPrinterW(monitor.data(), &xcv, &admin));
  DWORD needed = 0, status = 0;
  // Two results count: the return value says whether the call got through to the monitor, status
  // what the monitor made of it.
  ASSERT_TRUE(XcvDataW(xcv, u"AddPort", reinterpret_cast<PBYTE>(&data), sizeof data, nullptr, 0, &needed, &status));
  ClosePrinter(xcv);
  ASSERT_EQ(status, static_cast<DWORD>(ERROR_SUCCESS));
}

// Empty when the port cannot be opened, the call fails or the monitor reports an error.
inline std::optional<PORT_DATA_1> configOf(const std::u16string& port) {
  std::u16string name = u",XcvPort " + port;
  PRINTER_DEFAULTSW use{nullptr, nullptr, 0};
  HANDLE xcv = nullptr;
  if (!OpenPrinterW(name.data(), &xcv, &use)) return std::nullopt;
  CONFIG_INFO_DATA_1 request{};
  request.dwVersion = 1;
  PORT_DATA_1 out{};
  DWORD needed = 0, status = 0;
  const BOOL ok = XcvDataW(xcv, u"GetConfigInfo", reinterpret_cast<PBYTE>(&request), sizeof request,
                           reinterpret_cast<PBYTE>(&out), sizeof out, &needed, &status);
  ClosePrinter(xcv);
  if (!ok || status != ERROR_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace tcpporttest
