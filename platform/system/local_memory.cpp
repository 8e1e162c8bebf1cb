/*
 * Backs local memory with the C heap, giving a zero-byte request a real block.
 */
#include <winbase.h>

#include <cstdlib>
#include <cstring>

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  void* block = std::malloc(uBytes ? uBytes : 1);
  if (block && (uFlags & LMEM_ZEROINIT)) std::memset(block, 0, uBytes);
  return block;
}

HLOCAL LocalFree(HLOCAL hMem) {
  std::free(hMem);
  return nullptr;
}
