// The print spooler API, served by the spooler stand-in's process.
#pragma once

#include <wintypes.h>

BOOL GetPrinterDriverDirectoryW(LPWSTR name, LPWSTR environment, DWORD level, LPBYTE driverDirectory, DWORD bufferSize,
                                LPDWORD needed);
BOOL GetPrintProcessorDirectoryW(LPWSTR name, LPWSTR environment, DWORD level, LPBYTE directory, DWORD bufferSize,
                                 LPDWORD needed);
