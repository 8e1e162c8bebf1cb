// Types shared by the network management calls.
#pragma once

#include <wintypes.h>

typedef DWORD NET_API_STATUS;
#define NET_API_FUNCTION
#define NERR_Success 0
#define MAX_PREFERRED_LENGTH (static_cast<DWORD>(-1))
