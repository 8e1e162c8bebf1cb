// Buffers that the network management calls hand out.
#pragma once

#include <lmcons.h>

NET_API_STATUS NetApiBufferFree(LPVOID Buffer);
