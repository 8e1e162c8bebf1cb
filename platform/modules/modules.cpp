// Modules over dlopen. An HMODULE is the dlopen handle of the module; the
// program itself is the handle of dlopen(nullptr).
#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <platform/module_exports.h>
#include <platform/string_resources.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <winerror.h>
#include <winuser.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::modules {
namespace {

std::filesystem::path programPath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

HMODULE programHandle() {
  static void* handle = dlopen(nullptr, RTLD_NOW);
  return handle;
}

bool isFile(const std::filesystem::path& path) {
  struct stat status = {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool hasFolder(std::u16string_view name) { return name.find_first_of(u"\\/:") != std::u16string_view::npos; }

// The file a module name stands for, by the search order of the header.
std::optional<std::filesystem::path> findModule(std::u16string name, bool systemOnly) {
  const auto lastPart = name.substr(name.find_last_of(u"\\/:") == std::u16string::npos
                                        ? 0
                                        : name.find_last_of(u"\\/:") + 1);
  if (lastPart.find(u'.') == std::u16string::npos) name += u".dll";
  if (hasFolder(name)) {
    auto path = hostPath(name);
    if (path && isFile(*path)) return path;
    // A module Windows ships, named by its full path in the system folder
    // (as a monitor that wraps tcpmon.dll names it), is found where the
    // stand-in builds it, as a bare name is.
    const auto folder = std::u16string_view(name).substr(0, name.find_last_of(u"\\/"));
    if (!equalsNoCase(folder, u"C:\\Windows\\System32")) return std::nullopt;
    const auto shipped = std::filesystem::path(PLATFORM_SYSTEM_MODULE_FOLDER) / toUtf8(lastPart);
    if (isFile(shipped)) return shipped;
    return std::nullopt;
  }
  std::vector<std::u16string> folders;
  if (!systemOnly) folders.push_back(windowsPath(programPath().parent_path()));
  folders.push_back(u"C:\\Windows\\System32");
  for (const auto& folder : folders) {
    auto path = hostPath(folder + u"\\" + name);
    if (path && isFile(*path)) return path;
  }
  // The modules of Windows itself that the stand-in builds (Nlsdl.dll,
  // locale6.dll, dbghelp.dll) are shared by every machine root, behind its
  // own folder; their names compare without regard to case, as on Windows.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(PLATFORM_SYSTEM_MODULE_FOLDER, ec))
    if (equalsNoCase(toUtf16(entry.path().filename().string()), name) && isFile(entry.path())) return entry.path();
  return std::nullopt;
}

// The file of the module whose image starts at `address`, as Windows
// names a module by its base address too (VirtualQuery's allocation base).
std::optional<std::filesystem::path> moduleAtBase(const void* address) {
  Dl_info info = {};
  if (!dladdr(address, &info) || info.dli_fbase != address || !info.dli_fname) return std::nullopt;
  std::error_code ec;
  if (!*info.dli_fname || std::filesystem::equivalent(info.dli_fname, programPath(), ec)) return programPath();
  return std::filesystem::path(info.dli_fname);
}

// The file a loaded module came from.
std::optional<std::filesystem::path> modulePath(HMODULE module) {
  if (!module) module = programHandle();
  if (auto path = moduleAtBase(module)) return path;
  struct link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) return std::nullopt;
  if (!map->l_name || !*map->l_name) return programPath();
  return std::filesystem::path(map->l_name);
}

// Whether an address lies in the module itself, not in one it depends on.
bool belongsTo(HMODULE module, const void* address) {
  Dl_info info = {};
  if (!dladdr(address, &info) || !info.dli_fname) return false;
  const auto path = modulePath(module);
  if (!path) return false;
  std::error_code ec;
  return std::filesystem::equivalent(*path, info.dli_fname, ec);
}

// The tables that modules register at their load (export tables, string
// tables), each found again by the module it lies in.
template <typename Entry>
class RegisteredTables {
 public:
  static RegisteredTables& instance() {
    static RegisteredTables tables;
    return tables;
  }
  void add(const Entry* table) {
    std::lock_guard lock(mutex_);
    tables_.push_back(table);
  }
  void remove(const Entry* table) {
    std::lock_guard lock(mutex_);
    std::erase(tables_, table);
  }
  const Entry* of(HMODULE module) {
    std::lock_guard lock(mutex_);
    for (const Entry* table : tables_)
      if (belongsTo(module, table)) return table;
    return nullptr;
  }

 private:
  std::mutex mutex_;
  std::vector<const Entry*> tables_;
};

const ModuleExport* exportTable(HMODULE module) { return RegisteredTables<ModuleExport>::instance().of(module); }

const StringResource* stringTable(HMODULE module) { return RegisteredTables<StringResource>::instance().of(module); }

// The module's own DllMain, from its export table or its symbols.
using DllMainFunction = BOOL (*)(HINSTANCE, DWORD, LPVOID);
DllMainFunction dllMainOf(HMODULE module) {
  if (const auto* table = exportTable(module))
    for (const auto* entry = table; entry->address; ++entry)
      if (entry->name && std::strcmp(entry->name, "DllMain") == 0)
        return reinterpret_cast<DllMainFunction>(const_cast<void*>(entry->address));
  void* symbol = dlsym(module, "DllMain");
  return symbol && belongsTo(module, symbol) ? reinterpret_cast<DllMainFunction>(symbol) : nullptr;
}

// LoadLibrary references per module, so that DllMain hears of the first
// load and the last free only, as on Windows; dlopen counts on its own.
// Recursive, as the Windows loader lock is: a DllMain may load or free
// another module (a monitor that wraps another one loads it at attach).
std::recursive_mutex& loaderLock() {
  static std::recursive_mutex lock;
  return lock;
}
std::map<HMODULE, unsigned>& references() {
  static std::map<HMODULE, unsigned> counts;
  return counts;
}

HMODULE load(const WCHAR* name, bool systemOnly) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto path = findModule(std::u16string(name, wideLength(name)), systemOnly);
  if (!path) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Held while DllMain runs, so that no other thread sees the module
  // before its attach has ended.
  std::lock_guard lock(loaderLock());
  void* handle = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  if (references()[handle]++ == 0) {
    if (auto dllMain = dllMainOf(handle); dllMain && !dllMain(handle, DLL_PROCESS_ATTACH, nullptr)) {
      references().erase(handle);
      dlclose(handle);
      SetLastError(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

DWORD copyPath(const std::u16string& path, DWORD size, WCHAR* buffer) {
  if (size == 0 || !buffer) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() >= size) {
    std::memcpy(buffer, path.data(), (size - 1) * sizeof(WCHAR));
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

}  // namespace
}  // namespace platform::modules

using namespace platform::modules;

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) { return load(lpLibFileName, false); }

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName) return LoadLibraryW(nullptr);
  return LoadLibraryW(platform::toUtf16(lpLibFileName).c_str());
}

HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE, DWORD dwFlags) {
  return load(lpLibFileName, (dwFlags & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0);
}

BOOL DisableThreadLibraryCalls(HMODULE hLibModule) {
  // The loader sends no thread notifications at all.
  if (!hLibModule) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL FreeLibrary(HMODULE hLibModule) {
  if (!hLibModule) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (hLibModule == programHandle()) return TRUE;  // the program stays
  std::lock_guard lock(loaderLock());
  auto counted = references().find(hLibModule);
  if (counted != references().end() && --counted->second == 0) {
    references().erase(counted);
    if (auto dllMain = dllMainOf(hLibModule)) dllMain(hLibModule, DLL_PROCESS_DETACH, nullptr);
  }
  return dlclose(hLibModule) == 0 ? TRUE : FALSE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (!hModule) hModule = programHandle();
  const bool byOrdinal = IS_INTRESOURCE(lpProcName);
  const auto ordinal = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(lpProcName));
  if (const auto* table = exportTable(hModule)) {
    for (const auto* entry = table; entry->address; ++entry) {
      if (byOrdinal ? (ordinal != 0 && entry->ordinal == ordinal)
                    : (entry->name && std::strcmp(entry->name, lpProcName) == 0))
        return reinterpret_cast<FARPROC>(const_cast<void*>(entry->address));
    }
  }
  if (!byOrdinal && lpProcName) {
    void* symbol = dlsym(hModule, lpProcName);
    if (symbol && belongsTo(hModule, symbol)) return reinterpret_cast<FARPROC>(symbol);
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName) return programHandle();
  const auto path = findModule(std::u16string(lpModuleName, platform::wideLength(lpModuleName)), false);
  void* handle = path ? dlopen(path->c_str(), RTLD_NOW | RTLD_NOLOAD) : nullptr;
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  dlclose(handle);  // a lookup takes no reference
  return handle;
}

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
  if (!phModule) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phModule = nullptr;
  HMODULE module = nullptr;
  if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    Dl_info info = {};
    if (!dladdr(lpModuleName, &info) || !info.dli_fname) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    std::error_code ec;
    if (std::filesystem::equivalent(info.dli_fname, programPath(), ec)) {
      module = programHandle();
    } else {
      module = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
      if (module && (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) dlclose(module);
    }
  } else {
    module = GetModuleHandleW(lpModuleName);
    if (module && module != programHandle() && !(dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))
      dlopen(modulePath(module)->c_str(), RTLD_NOW | RTLD_NOLOAD);  // the reference the caller frees
  }
  if (!module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  if (module != programHandle() && !(dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
    std::lock_guard lock(loaderLock());
    if (auto counted = references().find(module); counted != references().end()) ++counted->second;
  }
  *phModule = module;
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  const auto path = modulePath(hModule);
  if (!path) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return copyPath(platform::windowsPath(*path), nSize, lpFilename);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  const auto path = modulePath(hModule);
  if (!path) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const std::string narrow = platform::toUtf8(platform::windowsPath(*path));
  if (nSize == 0 || !lpFilename) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (narrow.size() >= nSize) {
    std::memcpy(lpFilename, narrow.data(), nSize - 1);
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, narrow.c_str(), narrow.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(narrow.size());
}

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto* table = platform::modules::stringTable(hInstance ? static_cast<HMODULE>(hInstance) : programHandle());
  if (!table) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  const platform::StringResource* found = nullptr;
  for (const auto* entry = table; entry->text && !found; ++entry)
    if (entry->id == uID) found = entry;
  if (!found) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  const size_t length = platform::wideLength(found->text);
  if (cchBufferMax == 0) {
    *reinterpret_cast<const char16_t**>(lpBuffer) = found->text;
    return static_cast<int>(length);
  }
  const size_t copied = std::min(length, static_cast<size_t>(cchBufferMax - 1));
  std::memcpy(lpBuffer, found->text, copied * sizeof(char16_t));
  lpBuffer[copied] = u'\0';
  return static_cast<int>(copied);
}

namespace platform {

ModuleExportsRegistration::ModuleExportsRegistration(const ModuleExport* table) : table_(table) {
  modules::RegisteredTables<ModuleExport>::instance().add(table);
}

ModuleExportsRegistration::~ModuleExportsRegistration() {
  modules::RegisteredTables<ModuleExport>::instance().remove(table_);
}

StringTableRegistration::StringTableRegistration(const StringResource* table) : table_(table) {
  modules::RegisteredTables<StringResource>::instance().add(table);
}

StringTableRegistration::~StringTableRegistration() {
  modules::RegisteredTables<StringResource>::instance().remove(table_);
}

}  // namespace platform
