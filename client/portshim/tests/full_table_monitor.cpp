// A monitor that supplies all 22 members of MONITOR2, put in the system
// folder in place of tcpmon.dll, so that a test sees every member the shim
// forwards: each member records its name and its first argument, leaves a
// last error of its own, and returns a result of its own.
#include <errhandlingapi.h>
#include <winsplp.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

std::string g_lastCall;

// Member number `n` (1 to 22, in the order of MONITOR2) was called.
template <typename Result>
Result record(int n, const char* name, const void* first) {
  g_lastCall = std::string(name) + " " + std::to_string(reinterpret_cast<uintptr_t>(first));
  SetLastError(static_cast<DWORD>(7000 + n));
  return static_cast<Result>(100 + n);
}

BOOL enumPorts(HANDLE m, LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD) { return record<BOOL>(1, "EnumPorts", m); }
BOOL openPort(HANDLE m, LPWSTR, PHANDLE) { return record<BOOL>(2, "OpenPort", m); }
BOOL openPortEx(HANDLE m, HANDLE, LPWSTR, LPWSTR, PHANDLE, struct _MONITOR2*) {
  return record<BOOL>(3, "OpenPortEx", m);
}
BOOL startDocPort(HANDLE p, LPWSTR, DWORD, DWORD, LPBYTE) { return record<BOOL>(4, "StartDocPort", p); }
BOOL writePort(HANDLE p, LPBYTE, DWORD, LPDWORD) { return record<BOOL>(5, "WritePort", p); }
BOOL readPort(HANDLE p, LPBYTE, DWORD, LPDWORD) { return record<BOOL>(6, "ReadPort", p); }
BOOL endDocPort(HANDLE p) { return record<BOOL>(7, "EndDocPort", p); }
BOOL closePort(HANDLE p) { return record<BOOL>(8, "ClosePort", p); }
BOOL addPort(HANDLE m, LPWSTR, HWND, LPWSTR) { return record<BOOL>(9, "AddPort", m); }
BOOL addPortEx(HANDLE m, LPWSTR, DWORD, LPBYTE, LPWSTR) { return record<BOOL>(10, "AddPortEx", m); }
BOOL configurePort(HANDLE m, LPWSTR, HWND, LPWSTR) { return record<BOOL>(11, "ConfigurePort", m); }
BOOL deletePort(HANDLE m, LPWSTR, HWND, LPWSTR) { return record<BOOL>(12, "DeletePort", m); }
BOOL getPrinterDataFromPort(HANDLE p, DWORD, LPWSTR, LPWSTR, DWORD, LPWSTR, DWORD, LPDWORD) {
  return record<BOOL>(13, "GetPrinterDataFromPort", p);
}
BOOL setPortTimeOuts(HANDLE p, LPCOMMTIMEOUTS, DWORD) { return record<BOOL>(14, "SetPortTimeOuts", p); }
BOOL xcvOpenPort(HANDLE m, LPCWSTR, ACCESS_MASK, PHANDLE) { return record<BOOL>(15, "XcvOpenPort", m); }
DWORD xcvDataPort(HANDLE x, LPCWSTR, PBYTE, DWORD, PBYTE, DWORD, PDWORD) { return record<DWORD>(16, "XcvDataPort", x); }
BOOL xcvClosePort(HANDLE x) { return record<BOOL>(17, "XcvClosePort", x); }
VOID shutdown(HANDLE m) { record<int>(18, "Shutdown", m); }
DWORD sendRecvBidiDataFromPort(HANDLE p, DWORD, LPCWSTR, PVOID, PVOID*) {
  return record<DWORD>(19, "SendRecvBidiDataFromPort", p);
}
DWORD notifyUsedPorts(HANDLE m, DWORD, PCWSTR*) { return record<DWORD>(20, "NotifyUsedPorts", m); }
DWORD notifyUnusedPorts(HANDLE m, DWORD, PCWSTR*) { return record<DWORD>(21, "NotifyUnusedPorts", m); }
DWORD powerEvent(HANDLE m, DWORD, PVOID) { return record<DWORD>(22, "PowerEvent", m); }

MONITOR2 g_table = {sizeof(MONITOR2), enumPorts, openPort, openPortEx, startDocPort, writePort, readPort,
                    endDocPort, closePort, addPort, addPortEx, configurePort, deletePort, getPrinterDataFromPort,
                    setPortTimeOuts, xcvOpenPort, xcvDataPort, xcvClosePort, shutdown, sendRecvBidiDataFromPort,
                    notifyUsedPorts, notifyUnusedPorts, powerEvent};

}  // namespace

extern "C" __attribute__((visibility("default"))) LPMONITOR2 InitializePrintMonitor2(PMONITORINIT, PHANDLE monitor) {
  *monitor = reinterpret_cast<HANDLE>(0x4d4f4e);
  return &g_table;
}

// "Name firstArgument" of the last member called.
extern "C" __attribute__((visibility("default"))) const char* lastCall() { return g_lastCall.c_str(); }
