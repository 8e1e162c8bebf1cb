// The wrappers of the three job members. At start of document the shim
// decides whether the job is a product job (its printer belongs to a
// queue that is not a local-printer queue): a product job is captured into
// a spool file and handed to the service, and never reaches tcpmon.dll;
// every other job is passed to tcpmon.dll unchanged. Each port's job is
// decided afresh, so one port may carry both kinds one after the other.
//
// Each wrapper names the MONITOR2 member it stands for and the function name
// of its log lines.
#pragma once

#include <windows.h>
#include <winsplp.h>

namespace portshim {

struct FakeStartDocPort {
  static constexpr auto member = &MONITOR2::pfnStartDocPort;
  static constexpr const char* name = "StartDocPort";
  static BOOL WINAPI call(HANDLE port, LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo);
};

struct FakeWritePort {
  static constexpr auto member = &MONITOR2::pfnWritePort;
  static constexpr const char* name = "WritePort";
  static BOOL WINAPI call(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written);
};

struct FakeEndDocPort {
  static constexpr auto member = &MONITOR2::pfnEndDocPort;
  static constexpr const char* name = "EndDocPort";
  static BOOL WINAPI call(HANDLE port);
};

}  // namespace portshim
