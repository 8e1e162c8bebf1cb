/*
 * Loads a print monitor's library, hands it what it needs to start, and drives it for tests. Small
 * adapters give the registry calls the signatures a MONITORREG wants, and one shared table of them
 * reaches the monitor through MONITORINIT. MonitorHost loads the library, creates the monitor's
 * key and initialises, in that order; listing ports and printing then go through the function
 * table the monitor returned, until shutdown drops it. MonitorExHost does the same for the legacy
 * entry point, which takes a key path instead.
 */
#include "monitor_harness.h"

#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <winerror.h>
#include <winreg.h>

#include <stdexcept>

namespace monitortest {
namespace {

// HANDLE is void*, so a static_cast is enough here; the result pointers below need
// reinterpret_cast, as PHANDLE and HKEY* are unrelated types.
HKEY key(HANDLE handle) { return static_cast<HKEY>(handle); }

// The unnamed PVOID is dropped, so a key is created with null security attributes whatever the
// monitor passes. The trailing HANDLE is ignored by every adapter.
LONG createKey(HANDLE parent, LPCWSTR subKey, DWORD options, REGSAM access, PVOID, PHANDLE result,
               PDWORD disposition, HANDLE) {
  return RegCreateKeyExW(key(parent), subKey, 0, nullptr, options, access, nullptr, reinterpret_cast<HKEY*>(result),
                         disposition);
}

LONG openKey(HANDLE parent, LPCWSTR subKey, REGSAM access, PHANDLE result, HANDLE) {
  return RegOpenKeyExW(key(parent), subKey, 0, access, reinterpret_cast<HKEY*>(result));
}

LONG closeKey(HANDLE handle, HANDLE) { return RegCloseKey(key(handle)); }

// RegDeleteKeyW refuses a key that still has subkeys, so a monitor must empty it first.
LONG deleteKey(HANDLE parent, LPCWSTR subKey, HANDLE) { return RegDeleteKeyW(key(parent), subKey); }

LONG enumKey(HANDLE handle, DWORD index, LPWSTR name, PDWORD nameLength, PFILETIME lastWrite, HANDLE) {
  return RegEnumKeyExW(key(handle), index, name, nameLength, nullptr, nullptr, nullptr, lastWrite);
}

// The nulls stand for the class name and the longest class length, which this signature has no
// parameters for.
LONG queryInfoKey(HANDLE handle, PDWORD subKeys, PDWORD maxSubKey, PDWORD values, PDWORD maxValueName,
                  PDWORD maxValue, PDWORD securityDescriptor, PFILETIME lastWrite, HANDLE) {
  return RegQueryInfoKeyW(key(handle), nullptr, nullptr, nullptr, subKeys, maxSubKey, nullptr, values, maxValueName,
                          maxValue, securityDescriptor, lastWrite);
}

LONG setValue(HANDLE handle, LPCWSTR name, DWORD type, const BYTE* data, DWORD size, HANDLE) {
  return RegSetValueExW(key(handle), name, 0, type, data, size);
}

LONG deleteValue(HANDLE handle, LPCWSTR name, HANDLE) { return RegDeleteValueW(key(handle), name); }

LONG enumValue(HANDLE handle, DWORD index, LPWSTR name, PDWORD nameLength, PDWORD type, PBYTE data, PDWORD size,
               HANDLE) {
  return RegEnumValueW(key(handle), index, name, nameLength, nullptr, type, data, size);
}

LONG queryValue(HANDLE handle, LPCWSTR name, PDWORD type, PBYTE data, PDWORD size, HANDLE) {
  return RegQueryValueExW(key(handle), name, nullptr, type, data, size);
}

}  // namespace

// The initialisers are positional and must keep MONITORREG's member order. Being static, the table
// outlives every monitor that holds its address.
const MONITORREG& registryFunctions() {
  static const MONITORREG functions = {sizeof(MONITORREG), createKey,   openKey,   closeKey,  deleteKey, enumKey,
                                       queryInfoKey,       setValue,    deleteValue, enumValue, queryValue};
  return functions;
}

std::u16string monitorKeyPath(const std::u16string& monitorName) {
  return u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\" + monitorName;
}

// The result is dropped, so a key that does not exist is no error.
void deleteMonitorKey(const std::u16string& monitorName) {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, monitorKeyPath(monitorName).c_str());
}

MonitorHost::MonitorHost(const char* library, const std::u16string& monitorName) {
  module_ = LoadLibraryA(library);
  if (!module_) throw std::runtime_error(std::string("cannot load ") + library + ": " + std::to_string(GetLastError()));
  auto initialize =
      reinterpret_cast<PFN_InitializePrintMonitor2>(GetProcAddress(module_, "InitializePrintMonitor2"));
  if (!initialize) throw std::runtime_error(std::string(library) + " exports no InitializePrintMonitor2");
  // An existing key is opened with its values intact, so settings written before the host is built
  // reach the monitor.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, monitorKeyPath(monitorName).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &root_, nullptr) != ERROR_SUCCESS)
    throw std::runtime_error("cannot create the monitor key");
  init_.cbSize = sizeof init_;
  init_.hSpooler = reinterpret_cast<HANDLE>(0x5150);
  init_.hckRegistryRoot = root_;
  // The table is a const object behind this cast, so a monitor must not write to it.
  init_.pMonitorReg = const_cast<PMONITORREG>(&registryFunctions());
  init_.bLocal = TRUE;
  // init_ is a member, so its address stays valid for a monitor that keeps the pointer.
  table_ = initialize(&init_, &monitor_);
  if (!table_) throw std::runtime_error("the monitor did not initialise: " + std::to_string(GetLastError()));
}

// Clearing table_ makes a second call do nothing, which lets the destructor follow an explicit
// shutdown.
void MonitorHost::shutdown() {
  if (table_ && table_->pfnShutdown) table_->pfnShutdown(monitor_);
  table_ = nullptr;
}

MonitorHost::~MonitorHost() {
  // The monitor's code lives in the module and may still use the root key, so it shuts down before
  // either goes.
  shutdown();
  RegCloseKey(root_);
  FreeLibrary(module_);
}

std::vector<PORT_INFO_2W> MonitorHost::ports(std::vector<BYTE>& storage) const {
  DWORD needed = 0, returned = 0;
  // The first call has no buffer and only learns the size. The entries returned later point into
  // storage for their strings, so the caller must keep storage alive and unchanged while using
  // them.
  table_->pfnEnumPorts(monitor_, nullptr, 2, nullptr, 0, &needed, &returned);
  storage.assign(needed, 0);
  if (!table_->pfnEnumPorts(monitor_, nullptr, 2, storage.data(), needed, &needed, &returned)) return {};
  const auto* first = reinterpret_cast<const PORT_INFO_2W*>(storage.data());
  return std::vector<PORT_INFO_2W>(first, first + returned);
}

bool MonitorHost::print(const std::u16string& port, DWORD jobId, const std::u16string& document,
                        const std::string& data, DWORD* error, size_t chunk, const std::u16string* outputFile) const {
  HANDLE handle = nullptr;
  std::u16string portName = port, documentName = document, output = outputFile ? *outputFile : u"";
  if (!table_->pfnOpenPort(monitor_, portName.data(), &handle)) {
    *error = GetLastError();
    return false;
  }
  DOC_INFO_1W info{documentName.data(), outputFile ? output.data() : nullptr, nullptr};
  WCHAR printer[] = u"Test Printer";
  bool ok = table_->pfnStartDocPort(handle, printer, jobId, 1, reinterpret_cast<LPBYTE>(&info));
  // With the default chunk, 10000 bytes go out as 4096, 4096 and 1808. Empty data makes no
  // WritePort call, and a short write counts as failure. chunk must be above zero, or offset would
  // never advance.
  for (size_t offset = 0; ok && offset < data.size(); offset += chunk) {
    const DWORD size = static_cast<DWORD>(std::min(chunk, data.size() - offset));
    DWORD written = 0;
    ok = table_->pfnWritePort(handle, reinterpret_cast<LPBYTE>(const_cast<char*>(data.data() + offset)), size,
                              &written) &&
         written == size;
  }
  ok = ok && table_->pfnEndDocPort(handle);
  *error = ok ? ERROR_SUCCESS : GetLastError();
  // Closed on success and failure alike, but only after the last error was read, since this call
  // may change it.
  table_->pfnClosePort(handle);
  return ok;
}

MonitorExHost::MonitorExHost(const char* library, const std::u16string& monitorName) {
  module_ = LoadLibraryA(library);
  if (!module_) throw std::runtime_error(std::string("cannot load ") + library + ": " + std::to_string(GetLastError()));
  auto initialize = reinterpret_cast<PFN_InitializePrintMonitor>(GetProcAddress(module_, "InitializePrintMonitor"));
  if (!initialize) {
    // A constructor that throws gets no destructor call, so the library is released here.
    FreeLibrary(module_);
    throw std::runtime_error(std::string(library) + " exports no InitializePrintMonitor");
  }
  std::u16string root = monitorKeyPath(monitorName);
  // Without this, a monitor that refuses but sets no error would leave an older one in initError_.
  SetLastError(ERROR_SUCCESS);
  table_ = initialize(root.data());
  if (!table_) initError_ = GetLastError();
}

MonitorExHost::~MonitorExHost() { FreeLibrary(module_); }

std::vector<PORT_INFO_2W> MonitorExHost::ports(std::vector<BYTE>& storage) const {
  DWORD needed = 0, returned = 0;
  // members() dereferences table_, so a caller must first see that table() is not null.
  members().pfnEnumPorts(nullptr, 2, nullptr, 0, &needed, &returned);
  storage.assign(needed, 0);
  if (!members().pfnEnumPorts(nullptr, 2, storage.data(), needed, &needed, &returned)) return {};
  const auto* first = reinterpret_cast<const PORT_INFO_2W*>(storage.data());
  return std::vector<PORT_INFO_2W>(first, first + returned);
}

}  // namespace monitortest
