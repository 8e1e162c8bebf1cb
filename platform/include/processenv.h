// The process environment: its command line and environment variables.
#pragma once

#include <wintypes.h>

// The command line exactly as the starting process gave it to
// CreateProcessW. A program started some other way sees its arguments quoted
// by the Windows rules.
LPWSTR GetCommandLineW();

// Names compare without regard to case, as on Windows.
DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);
DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);
