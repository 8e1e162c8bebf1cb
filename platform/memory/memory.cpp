// VirtualQuery over /proc/self/maps, with module images told by the loader.
#include <errhandlingapi.h>
#include <memoryapi.h>
#include <winerror.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// 2^47, the first address past user space. It is the limit for queries and also the end of the gap
// behind the last mapping.
constexpr uintptr_t kUserSpaceEnd = uintptr_t{1} << 47;

// Execute is tested first, then write; write implies read because there is no write-only
// protection. "r-xp" gives PAGE_EXECUTE_READ.
DWORD protectionOf(const char* perms) {
  const bool read = perms[0] == 'r', write = perms[1] == 'w', execute = perms[2] == 'x';
  if (execute) return write ? PAGE_EXECUTE_READWRITE : read ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
  if (write) return PAGE_READWRITE;
  return read ? PAGE_READONLY : PAGE_NOACCESS;
}

// `end` is exclusive. VirtualQuery takes an empty `perms` as the sign of a free gap.
struct Mapping {
  uintptr_t start = 0, end = 0;
  char perms[5] = {};
  bool file = false;
};

// The mapping that holds `address`, or the free gap it lies in (file false,
// perms empty, end the next mapping's start).
Mapping mappingAt(uintptr_t address) {
  Mapping gap;
  gap.end = kUserSpaceEnd;
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return gap;
  char line[4096];
  while (std::fgets(line, sizeof line, maps)) {
    Mapping m;
    unsigned long start = 0, end = 0, inode = 0;
    int pathAt = 0;
    // The suppressed fields and %n do not count, so a full line yields 4.
    if (std::sscanf(line, "%lx-%lx %4s %*x %*x:%*x %lu %n", &start, &end, m.perms, &inode, &pathAt) < 4) continue;
    m.start = start, m.end = end;
    m.file = inode != 0;
    // Relies on the kernel listing mappings in ascending order. With 0x1000-0x2000 and
    // 0x5000-0x6000, address 0x3000 gives the gap 0x2000-0x5000.
    if (address < m.start) {
      gap.end = m.start;
      break;
    }
    if (address < m.end) {
      std::fclose(maps);
      return m;
    }
    gap.start = m.end;
  }
  std::fclose(maps);
  return gap;
}

}  // namespace

SIZE_T VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength) {
  if (!lpBuffer || dwLength < sizeof(MEMORY_BASIC_INFORMATION)) {
    SetLastError(ERROR_BAD_LENGTH);
    return 0;
  }
  const auto address = reinterpret_cast<uintptr_t>(lpAddress);
  if (address >= kUserSpaceEnd) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const uintptr_t page = address & ~(static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)) - 1);
  const Mapping m = mappingAt(address);
  MEMORY_BASIC_INFORMATION info{};
  info.BaseAddress = reinterpret_cast<PVOID>(page);
  // Counted from the queried page, not the mapping's start: address 0x3010 in 0x1000-0x5000 gives
  // base 0x3000 and size 0x2000.
  info.RegionSize = m.end - page;
  if (!m.perms[0]) {
    info.State = MEM_FREE;
    info.Protect = info.AllocationProtect = PAGE_NOACCESS;
  } else {
    info.State = MEM_COMMIT;
    info.Protect = info.AllocationProtect = protectionOf(m.perms);
    Dl_info module{};
    // Asked before the inode is looked at, since a module's pages are file mappings too and would
    // be reported as MEM_MAPPED.
    if (dladdr(lpAddress, &module) && module.dli_fbase) {
      info.AllocationBase = module.dli_fbase;
      info.Type = MEM_IMAGE;
    } else {
      info.AllocationBase = reinterpret_cast<PVOID>(m.start);
      info.Type = m.file ? MEM_MAPPED : MEM_PRIVATE;
    }
  }
  *lpBuffer = info;
  return sizeof info;
}

PVOID SecureZeroMemory(PVOID ptr, SIZE_T cnt) {
  // explicit_bzero is used because a plain memset of memory not read again may be optimised away.
  if (ptr && cnt) explicit_bzero(ptr, cnt);
  return ptr;
}
