// The symbol handler and stack walks of dbghelp.dll over the dynamic loader.
#include <dbghelp.h>
#include <errhandlingapi.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <processthreadsapi.h>
#include <processthreadsapi_token.h>
#include <processthreadsapi_process.h>
#include <winerror.h>
#include <winnt.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The unwinder's lookup of a function's frame description (libgcc).
struct dwarf_eh_bases {
  void* tbase;
  void* dbase;
  void* func;
};
// Declared by hand, as libgcc has no public header for it. The struct must keep libgcc's layout,
// because the call writes its results through the pointer.
extern "C" const void* _Unwind_Find_FDE(void* pc, struct dwarf_eh_bases* bases);

namespace platform::symbols {
namespace {

struct Module {
  // Start of the page that holds the lowest loaded segment; `size` runs from here to the end of
  // the highest one. An address belongs to the module from base up to, but not including, base +
  // size.
  DWORD64 base = 0;
  DWORD64 size = 0;
  std::string path;       // the loader's path, as a Windows path
  std::string imageName;  // as loaded
  std::string moduleName;
};

// One symbol handler per process handle that SymInitialize was given.
struct Handler {
  std::vector<Module> modules;
};

// Guards g_handlers and the modules in it. It is not recursive: code holding it must not call a
// Sym function that locks, nor a caller's callback that might.
std::mutex g_lock;
// Keyed by the handle's value, so later calls must pass the same handle as SymInitialize; another
// handle to the same process finds no handler.
std::map<HANDLE, Handler> g_handlers;
std::atomic<DWORD> g_options{SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS};

bool isThisProcess(HANDLE process) {
  // The pseudo-handle matches directly, a real handle to this process by its id.
  return process == GetCurrentProcess() || GetProcessId(process) == GetCurrentProcessId();
}

// The handler of a process handle, with the lock held; null with the error
// set when there is none.
Handler* handlerOf(HANDLE process) {
  auto found = g_handlers.find(process);
  if (found == g_handlers.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Valid only while g_lock stays held, since SymCleanup may erase the entry afterwards.
  return &found->second;
}

std::string stemOf(const std::string& windowsPath) {
  // Without a backslash, npos + 1 wraps to 0 and the whole text is the name. Only the last
  // extension goes: "C:\lib\libc.so.6" gives "libc.so". A name whose only dot comes first is kept
  // whole.
  std::string name = windowsPath.substr(windowsPath.find_last_of('\\') + 1);
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The loaded object whose image starts at `base`.
std::optional<Module> imageAt(DWORD64 base) {
  // The callback is a plain C function pointer and cannot capture, so the base goes in and the
  // result comes out through this struct.
  struct Search {
    DWORD64 base;
    std::optional<Module> found;
  } search{base, std::nullopt};
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* argument) {
        auto& s = *static_cast<Search*>(argument);
        DWORD64 low = ~0ull, high = 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD) continue;
          // Segment addresses are relative to dlpi_addr. With that at 0x10000, segments at 0 (size
          // 0x1234) and 0x2e10 (size 0x300) give low 0x10000, high 0x13110 and a size of 0x3110.
          low = std::min<DWORD64>(low, info->dlpi_addr + segment.p_vaddr);
          high = std::max<DWORD64>(high, info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
        }
        low &= ~DWORD64{0xFFF};  // the mapping starts at the page, as dladdr's base does
        // Returning 0 goes on to the next object; the 1 below ends the walk at the match.
        if (low != s.base) return 0;
        std::error_code ec;
        // The loader gives the main program an empty name, so its path is read from /proc instead.
        const std::filesystem::path file =
            info->dlpi_name && *info->dlpi_name ? std::filesystem::path(info->dlpi_name)
                                                : std::filesystem::read_symlink("/proc/self/exe", ec);
        Module m;
        m.base = low;
        m.size = high - low;
        m.path = toUtf8(windowsPath(file));
        s.found = m;
        return 1;
      },
      &search);
  return search.found;
}

const Module* moduleHolding(const Handler& handler, DWORD64 address) {
  for (const auto& m : handler.modules)
    if (address >= m.base && address < m.base + m.size) return &m;
  return nullptr;
}

void copyText(char* out, size_t capacity, const std::string& text) {
  if (capacity == 0) return;
  // Cuts text that is too long and keeps a byte for the terminator: a capacity of 8 takes seven
  // characters.
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

std::string undecorated(const char* name) {
  int status = -1;
  // With no buffer given, the result is allocated with malloc and must be released with free, not
  // delete. A name that cannot be demangled is returned unchanged; "_ZN3foo3barEv" becomes
  // "foo::bar()".
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                        &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(name);
}

}  // namespace
}  // namespace platform::symbols

using namespace platform::symbols;

BOOL SymInitialize(HANDLE hProcess, PCSTR, BOOL fInvadeProcess) {
  if (!isThisProcess(hProcess)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  {
    std::lock_guard lock(g_lock);
    // Indexing creates an empty handler if there is none; a repeated call keeps the modules
    // already loaded.
    g_handlers[hProcess];
  }
  if (fInvadeProcess) {
    // Only the bases are gathered during the walk. Loading comes after it, because SymLoadModule64
    // walks the objects again in imageAt. It also takes g_lock, which is why the block above has
    // released it.
    std::vector<DWORD64> bases;
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* argument) {
          for (int i = 0; i < info->dlpi_phnum; ++i)
            if (info->dlpi_phdr[i].p_type == PT_LOAD) {
              static_cast<std::vector<DWORD64>*>(argument)->push_back(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
              break;
            }
          return 0;
        },
        &bases);
    for (DWORD64 base : bases) SymLoadModule64(hProcess, nullptr, nullptr, nullptr, base, 0);
  }
  // Objects that could not be loaded do not fail the call, so the error they left behind is
  // cleared.
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SymCleanup(HANDLE hProcess) {
  std::lock_guard lock(g_lock);
  if (!handlerOf(hProcess)) return FALSE;
  g_handlers.erase(hProcess);
  return TRUE;
}

DWORD SymSetOptions(DWORD SymOptions) {
  g_options = SymOptions;
  return SymOptions;
}

DWORD SymGetOptions() { return g_options; }

DWORD64 SymLoadModule64(HANDLE hProcess, HANDLE, PCSTR ImageName, PCSTR ModuleName, DWORD64 BaseOfDll, DWORD) {
  std::lock_guard lock(g_lock);
  Handler* handler = handlerOf(hProcess);
  if (!handler) return 0;
  for (const auto& m : handler->modules)
    if (m.base == BaseOfDll) {
      // Zero with ERROR_SUCCESS means the module was loaded before; zero with another error is a
      // failure. Callers have to read the last error to tell them apart.
      SetLastError(ERROR_SUCCESS);
      return 0;
    }
  // The base must equal the page-aligned start that imageAt computes; an address further inside
  // the image is not found.
  auto image = BaseOfDll ? imageAt(BaseOfDll) : std::nullopt;
  if (!image) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // Empty names count as absent. The module name is derived from the image name, so the caller's
  // ImageName also decides it when ModuleName is missing.
  image->imageName = ImageName && *ImageName ? ImageName : image->path;
  image->moduleName = ModuleName && *ModuleName ? ModuleName : stemOf(image->imageName);
  handler->modules.push_back(*image);
  SetLastError(ERROR_SUCCESS);
  return BaseOfDll;
}

BOOL SymUnloadModule64(HANDLE hProcess, DWORD64 BaseOfDll) {
  std::lock_guard lock(g_lock);
  Handler* handler = handlerOf(hProcess);
  if (!handler) return FALSE;
  auto& modules = handler->modules;
  auto found = std::find_if(modules.begin(), modules.end(), [&](const Module& m) { return m.base == BaseOfDll; });
  if (found == modules.end()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  modules.erase(found);
  return TRUE;
}

BOOL SymEnumerateModules64(HANDLE hProcess, PSYM_ENUMMODULES_CALLBACK64 EnumModulesCallback, PVOID UserContext) {
  std::vector<Module> modules;
  {
    std::lock_guard lock(g_lock);
    Handler* handler = handlerOf(hProcess);
    if (!handler) return FALSE;
    if (!EnumModulesCallback) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The callbacks run on a copy, without the lock, so they may call Sym functions, even to
    // unload modules. A module unloaded meanwhile is still reported, and the name passed is valid
    // only during the enumeration.
    modules = handler->modules;
  }
  for (const auto& m : modules)
    if (!EnumModulesCallback(m.moduleName.c_str(), m.base, UserContext)) break;
  return TRUE;
}

DWORD64 SymGetModuleBase64(HANDLE hProcess, DWORD64 qwAddr) {
  std::lock_guard lock(g_lock);
  const Handler* handler = handlerOf(hProcess);
  const Module* m = handler ? moduleHolding(*handler, qwAddr) : nullptr;
  if (!m) {
    // Without a handler, handlerOf has already set the error, which must not be replaced.
    if (handler) SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return m->base;
}

BOOL SymGetModuleInfo64(HANDLE hProcess, DWORD64 qwAddr, PIMAGEHLP_MODULE64 ModuleInfo) {
  std::lock_guard lock(g_lock);
  const Handler* handler = handlerOf(hProcess);
  if (!handler) return FALSE;
  // Accepts a structure that ends anywhere from LoadedPdbName to the full size, so callers built
  // with a shorter layout work too.
  if (!ModuleInfo || ModuleInfo->SizeOfStruct > sizeof(IMAGEHLP_MODULE64) ||
      ModuleInfo->SizeOfStruct < offsetof(IMAGEHLP_MODULE64, LoadedPdbName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Module* m = moduleHolding(*handler, qwAddr);
  if (!m) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  IMAGEHLP_MODULE64 info{};
  // The whole structure is filled locally, but only the caller's size is copied out. The size is
  // carried over first so that the copy does not change it.
  info.SizeOfStruct = ModuleInfo->SizeOfStruct;
  info.BaseOfImage = m->base;
  info.ImageSize = static_cast<DWORD>(m->size);
  info.SymType = SymExport;
  copyText(info.ModuleName, sizeof info.ModuleName, m->moduleName);
  copyText(info.ImageName, sizeof info.ImageName, m->imageName);
  copyText(info.LoadedImageName, sizeof info.LoadedImageName, m->path);
  info.GlobalSymbols = info.Publics = TRUE;
  info.MachineType = IMAGE_FILE_MACHINE_AMD64;
  std::memcpy(ModuleInfo, &info, ModuleInfo->SizeOfStruct);
  return TRUE;
}

BOOL SymGetSymFromAddr64(HANDLE hProcess, DWORD64 qwAddr, PDWORD64 pdwDisplacement, PIMAGEHLP_SYMBOL64 Symbol) {
  {
    // The lock covers only the checks; the loader lookup below uses nothing from the handler.
    std::lock_guard lock(g_lock);
    const Handler* handler = handlerOf(hProcess);
    if (!handler) return FALSE;
    if (!Symbol || Symbol->MaxNameLength == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (!moduleHolding(*handler, qwAddr)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
  }
  Dl_info info{};
  void* entryPointer = nullptr;
  // dladdr1 also returns the ELF symbol entry, the source of the size below; plain dladdr gives
  // only name and address.
  const bool found = dladdr1(reinterpret_cast<void*>(qwAddr), &info, &entryPointer, RTLD_DL_SYMENT) != 0;
  const auto* entry = static_cast<const ElfW(Sym)*>(entryPointer);
  if (!found ||
      !info.dli_sname || !info.dli_saddr) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  const std::string name = (g_options & SYMOPT_UNDNAME) ? undecorated(info.dli_sname) : info.dli_sname;
  Symbol->Address = reinterpret_cast<DWORD64>(info.dli_saddr);
  Symbol->Size = entry ? static_cast<DWORD>(entry->st_size) : 0;
  Symbol->Flags = 0;
  copyText(Symbol->Name, Symbol->MaxNameLength, name);
  // The distance into the symbol: 0x401136 in a function at 0x401130 gives 6.
  if (pdwDisplacement) *pdwDisplacement = qwAddr - Symbol->Address;
  return TRUE;
}

PVOID SymFunctionTableAccess64(HANDLE hProcess, DWORD64 AddrBase) {
  {
    std::lock_guard lock(g_lock);
    if (!handlerOf(hProcess)) return nullptr;
  }
  dwarf_eh_bases bases{};
  // The result is the unwinder's own record, not a copy, so the caller must not free or write to
  // it. It is null when no function description covers the address.
  return const_cast<void*>(_Unwind_Find_FDE(reinterpret_cast<void*>(AddrBase), &bases));
}

DWORD UnDecorateSymbolName(PCSTR name, PSTR outputString, DWORD maxStringLength, DWORD flags) {
  if (!name || !outputString || maxStringLength == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags != UNDNAME_COMPLETE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  const std::string text = undecorated(name);
  copyText(outputString, maxStringLength, text);
  // Counts what was stored, without the terminator, so a cut name returns its cut length.
  return static_cast<DWORD>(std::strlen(outputString));
}

BOOL SymUnDName64(PIMAGEHLP_SYMBOL64 sym, PSTR UnDecName, DWORD UnDecNameLength) {
  if (!sym) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return UnDecorateSymbolName(sym->Name, UnDecName, UnDecNameLength, UNDNAME_COMPLETE) != 0;
}

BOOL StackWalk64(DWORD MachineType, HANDLE hProcess, HANDLE, LPSTACKFRAME64 StackFrame, PVOID ContextRecord,
                 PREAD_PROCESS_MEMORY_ROUTINE64, PFUNCTION_TABLE_ACCESS_ROUTINE64 FunctionTableAccessRoutine,
                 PGET_MODULE_BASE_ROUTINE64 GetModuleBaseRoutine, PTRANSLATE_ADDRESS_ROUTINE64) {
  if (!StackFrame || !ContextRecord) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (MachineType != IMAGE_FILE_MACHINE_AMD64) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  auto* c = static_cast<PCONTEXT>(ContextRecord);
  // The walk does not unwind: it hands out the frames RtlCaptureContext stored, one per call. The
  // position lives in the context record, so a second walk needs a fresh capture or a copy made
  // before the first.
  if (c->LinuxNextFrame >= c->LinuxFrameCount) return FALSE;
  const DWORD i = c->LinuxNextFrame++;
  const DWORD64 pc = c->LinuxFramePc[i];
  (GetModuleBaseRoutine ? GetModuleBaseRoutine : SymGetModuleBase64)(hProcess, pc);
  // The caller's routine takes precedence; otherwise the local one looks the address up under the
  // same process handle.
  StackFrame->FuncTableEntry =
      (FunctionTableAccessRoutine ? FunctionTableAccessRoutine : SymFunctionTableAccess64)(hProcess, pc);
  StackFrame->AddrPC = {pc, 0, AddrModeFlat};
  // The return address is the next frame's pc, or 0 in the last frame.
  StackFrame->AddrReturn = {i + 1 < c->LinuxFrameCount ? c->LinuxFramePc[i + 1] : 0, 0, AddrModeFlat};
  StackFrame->AddrFrame = {c->LinuxFrameBase[i], 0, AddrModeFlat};
  // A frame's stack starts where the frame it called ended. With bases F0, F1 and F2, the second
  // call reports F1 as the frame and F0 as the stack; the first has no callee stored and uses the
  // captured Rsp.
  StackFrame->AddrStack = {i == 0 ? c->Rsp : c->LinuxFrameBase[i - 1], 0, AddrModeFlat};
  StackFrame->Far = FALSE;
  StackFrame->Virtual = TRUE;
  return TRUE;
}
