// Queries of the process's address space.
#pragma once

#include <wintypes.h>

#define MEM_COMMIT 0x00001000
#define MEM_FREE 0x00010000
#define MEM_PRIVATE 0x00020000
#define MEM_MAPPED 0x00040000
#define MEM_IMAGE 0x01000000

#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define PAGE_EXECUTE 0x10
#define PAGE_EXECUTE_READ 0x20
#define PAGE_EXECUTE_READWRITE 0x40

typedef struct _MEMORY_BASIC_INFORMATION {
  PVOID BaseAddress;
  PVOID AllocationBase;
  DWORD AllocationProtect;
  WORD PartitionId;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
} MEMORY_BASIC_INFORMATION, *PMEMORY_BASIC_INFORMATION;

// The region of pages with the same state and protection that holds
// lpAddress, from its page up. A mapped region's allocation base is the
// base of the module image it belongs to (MEM_IMAGE; the base names the
// module to GetModuleFileNameW as its handle does), else the start of its
// mapping. An address in no mapping gives a MEM_FREE region up to the next
// mapping, with no allocation base. The result is the bytes written; 0 with
// ERROR_BAD_LENGTH when dwLength is smaller than the structure,
// ERROR_INVALID_PARAMETER for an address above the user address space.
SIZE_T VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength);

// Fills cnt bytes at ptr with zeros in a way the compiler cannot drop as a
// dead store, for wiping secrets before their memory is reused or freed.
// Returns ptr.
PVOID SecureZeroMemory(PVOID ptr, SIZE_T cnt);
