// Shell helpers: splitting a command line into arguments.
#pragma once

#include <wintypes.h>

// The arguments of a command line by the Windows rules; one LocalAlloc block
// that the caller frees with LocalFree.
LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);
