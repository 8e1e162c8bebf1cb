// The winbase.h calls of the stand-in: local memory blocks.
#pragma once

#include <wintypes.h>

// Local memory: blocks that Windows calls hand out and LocalFree takes back.
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL LocalFree(HLOCAL hMem);  // null on success
