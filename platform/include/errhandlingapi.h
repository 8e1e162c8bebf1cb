#pragma once

#include <wintypes.h>

DWORD GetLastError();
void SetLastError(DWORD error);
