#pragma once

#include <wintypes.h>

#define INFINITE 0xFFFFFFFF

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
#define MAXIMUM_WAIT_OBJECTS 64
