/*
 * Loads print monitor libraries, calls them through the function table each one returns, and keeps
 * the loaded ones in one shared list. Loading finds an entry point, runs it with a MONITORINIT or
 * a registry path, and stores the resulting table. A port call then takes its function from the
 * MONITOR2 table first, from the older MONITOR table next, and otherwise fails with
 * ERROR_NOT_SUPPORTED. Lookups walk a copy of the list, so monitors run without the list's lock
 * held, and a shared_ptr keeps a library in memory until its last user lets go.
 */
#include "monitor_host.h"

#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <platform/text.h>
#include <winerror.h>
#include <winreg.h>

#include <cstdio>
#include <cstring>

namespace platform::spooler {
namespace {

// The registry functions of MONITORINIT: the monitor's keys are registry
// keys of the spooler process, handed over as HANDLEs.
HKEY keyOf(HANDLE key) { return reinterpret_cast<HKEY>(key); }

// The unnamed PVOID, the security attributes, is dropped: a new key gets the default security,
// inherited from its parent.
LONG createKey(HANDLE key, LPCWSTR subKey, DWORD options, REGSAM desired, PVOID, PHANDLE result, PDWORD disposition,
               HANDLE) {
  return RegCreateKeyExW(keyOf(key), subKey, 0, nullptr, options, desired, nullptr, reinterpret_cast<HKEY*>(result),
                         disposition);
}
LONG openKey(HANDLE key, LPCWSTR subKey, REGSAM desired, PHANDLE result, HANDLE) {
  return RegOpenKeyExW(keyOf(key), subKey, 0, desired, reinterpret_cast<HKEY*>(result));
}
LONG closeKey(HANDLE key, HANDLE) { return RegCloseKey(keyOf(key)); }
LONG deleteKey(HANDLE key, LPCWSTR subKey, HANDLE) { return RegDeleteKeyW(keyOf(key), subKey); }
LONG enumKey(HANDLE key, DWORD index, LPWSTR name, PDWORD nameLength, PFILETIME lastWrite, HANDLE) {
  return RegEnumKeyExW(keyOf(key), index, name, nameLength, nullptr, nullptr, nullptr, lastWrite);
}
// RegQueryInfoKeyW also reports the key's class and the longest class name; the monitor's call has
// no place for them, so null is passed.
LONG queryInfoKey(HANDLE key, PDWORD subKeys, PDWORD maxSubKeyLength, PDWORD values, PDWORD maxValueNameLength,
                  PDWORD maxValueLength, PDWORD securityDescriptorSize, PFILETIME lastWrite, HANDLE) {
  return RegQueryInfoKeyW(keyOf(key), nullptr, nullptr, nullptr, subKeys, maxSubKeyLength, nullptr, values,
                          maxValueNameLength, maxValueLength, securityDescriptorSize, lastWrite);
}
LONG setValue(HANDLE key, LPCWSTR value, DWORD type, const BYTE* data, DWORD size, HANDLE) {
  return RegSetValueExW(keyOf(key), value, 0, type, data, size);
}
LONG deleteValue(HANDLE key, LPCWSTR value, HANDLE) { return RegDeleteValueW(keyOf(key), value); }
LONG enumValue(HANDLE key, DWORD index, LPWSTR value, PDWORD valueLength, PDWORD type, PBYTE data, PDWORD size,
               HANDLE) {
  return RegEnumValueW(keyOf(key), index, value, valueLength, nullptr, type, data, size);
}
LONG queryValue(HANDLE key, LPCWSTR value, PDWORD type, PBYTE data, PDWORD size, HANDLE) {
  return RegQueryValueExW(keyOf(key), value, nullptr, type, data, size);
}

// Filled by position, so the order must match the members of MONITORREG. One static table serves
// all monitors, and the pointer they receive stays valid for the life of the process.
MONITORREG monitorRegistry = {sizeof(MONITORREG), createKey, openKey,     closeKey,  deleteKey, enumKey,
                              queryInfoKey,       setValue,  deleteValue, enumValue, queryValue};

// The handle the monitors pass back with each registry call; they must not
// look into it.
HANDLE spoolerToken() {
  // Only the address matters: it is not null and stays the same for the whole process.
  static int token;
  return &token;
}

// The library of a monitor: a bare name in the system folder first, then
// anywhere LoadLibraryW looks; a path as given.
HMODULE loadDriver(const std::u16string& driver) {
  // "mon.dll" has no separator and is tried in the system folder first, while "C:\drv\mon.dll"
  // goes straight to LoadLibraryW. When both attempts fail, the last error is that of the second
  // one.
  if (driver.find_first_of(u"\\/:") == std::u16string::npos)
    if (HMODULE module = LoadLibraryExW(driver.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return module;
  return LoadLibraryW(driver.c_str());
}

std::u16string readDriver(HKEY monitors, const std::u16string& name) {
  WCHAR driver[MAX_PATH] = {};
  // A registry string may be stored without its terminator. Offering one WCHAR less than the
  // zeroed buffer holds, 518 of 520 bytes, keeps the last character null in any case.
  DWORD size = sizeof driver - sizeof(WCHAR), type = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(monitors, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"";
  const LONG rc = RegQueryValueExW(key, u"Driver", nullptr, &type, reinterpret_cast<BYTE*>(driver), &size);
  RegCloseKey(key);
  // Failure, a value too long for the buffer and a value that is not a string all come back as an
  // empty name, which loadRegistered treats as a monitor that does not load.
  return rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) ? std::u16string(driver) : u"";
}

// The names are gathered before any monitor is loaded, so keys that a monitor creates or deletes
// while it starts cannot shift the enumeration index.
std::vector<std::u16string> registeredNames(HKEY monitors) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // Reset on each round, because the call replaces the buffer size with the length of the name
    // it found. Key names have at most 255 characters, so 256 leaves room for the terminator.
    DWORD length = 256;
    if (RegEnumKeyExW(monitors, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

BOOL unsupported() {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

}  // namespace

// A monitor may return a shorter table than the header declares, so the member's end is compared
// with cbSize before the member is read. With 8-byte pointers, a member at offset 16 needs a
// cbSize of at least 24; with 16 the result is null and nothing past the table is touched.
template <typename F>
F Monitor::member2(F MONITOR2::*member) const {
  if (!monitor2_) return nullptr;
  const auto offset = reinterpret_cast<const BYTE*>(&(monitor2_->*member)) - reinterpret_cast<const BYTE*>(monitor2_);
  return static_cast<size_t>(offset) + sizeof(F) <= monitor2_->cbSize ? monitor2_->*member : nullptr;
}

// Offsets count from the inner MONITOR, not from the MONITOREX around it, because dwMonitorSize
// gives the size of the inner table alone.
template <typename F>
F Monitor::member(F MONITOR::*member) const {
  if (!monitorEx_) return nullptr;
  const MONITOR& table = monitorEx_->Monitor;
  const auto offset = reinterpret_cast<const BYTE*>(&(table.*member)) - reinterpret_cast<const BYTE*>(&table);
  return static_cast<size_t>(offset) + sizeof(F) <= monitorEx_->dwMonitorSize ? table.*member : nullptr;
}

// *error is written only on failure. A half-built monitor is cleaned up by its destructor, which
// copes with whichever of the library, key and table are still null.
std::unique_ptr<Monitor> Monitor::load(const std::u16string& name, const std::u16string& driver, DWORD* error) {
  std::unique_ptr<Monitor> monitor(new Monitor);
  monitor->name_ = name;
  // Must be set before initialise, which creates this key or passes this very string to the
  // monitor.
  monitor->registryRoot_ = std::u16string(kMonitorsKey) + u"\\" + name;
  monitor->module_ = loadDriver(driver);
  if (!monitor->module_) {
    *error = GetLastError();
    return nullptr;
  }
  if (!monitor->initialise(error)) return nullptr;
  return monitor;
}

bool Monitor::initialise(DWORD* error) {
  // A library that exports both entry points is used through the newer one only.
  if (auto init2 = reinterpret_cast<PFN_InitializePrintMonitor2>(GetProcAddress(module_, "InitializePrintMonitor2"))) {
    // Created when missing, so the monitor gets a usable key even on its first load. The key stays
    // open until the destructor, since the monitor may use it at any time through the registry
    // functions.
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, registryRoot_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &registryKey_, nullptr);
    if (rc != ERROR_SUCCESS) {
      *error = static_cast<DWORD>(rc);
      return false;
    }
    // init_ is a member and not a local, so the pointer given to the monitor stays valid after
    // this function returns.
    init_.cbSize = sizeof init_;
    init_.hSpooler = spoolerToken();
    init_.hckRegistryRoot = registryKey_;
    init_.pMonitorReg = &monitorRegistry;
    init_.bLocal = TRUE;
    init_.pszServerName = nullptr;
    // Clears an error left by earlier calls; otherwise a monitor that returns null without setting
    // one would be reported with an unrelated code.
    SetLastError(ERROR_SUCCESS);
    monitor2_ = init2(&init_, &hMonitor_);
  } else if (auto init =
                 reinterpret_cast<PFN_InitializePrintMonitor>(GetProcAddress(module_, "InitializePrintMonitor"))) {
    SetLastError(ERROR_SUCCESS);
    // The monitor receives a pointer into registryRoot_ itself, so that string must not be changed
    // or moved afterwards.
    monitorEx_ = init(registryRoot_.data());
  } else {
    *error = ERROR_INVALID_PRINT_MONITOR;
    return false;
  }
  // A null table means the monitor refused to start. If it gave no reason,
  // ERROR_INVALID_PRINT_MONITOR stands in, so that the caller does not see a failure with code 0.
  if (!monitor2_ && !monitorEx_) {
    const DWORD reason = GetLastError();
    *error = reason ? reason : ERROR_INVALID_PRINT_MONITOR;
    return false;
  }
  return true;
}

// The order matters: Shutdown is code inside the library and may still use the registry key, so
// the key is closed after it and the library is freed last. A monitor with the older table gets no
// shutdown call.
Monitor::~Monitor() {
  if (auto shutdown = member2(&MONITOR2::pfnShutdown)) shutdown(hMonitor_);
  if (registryKey_) RegCloseKey(registryKey_);
  if (module_) FreeLibrary(module_);
}

bool Monitor::ports(std::vector<PortEntry>* ports, DWORD* error) {
  // Runs the size-then-fill protocol of EnumPorts for one level. The first round passes no buffer
  // and learns the size, the next one passes a buffer of that size.
  auto list = [&](DWORD level, std::vector<BYTE>* buffer, DWORD* count) -> BOOL {
    DWORD needed = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {  // ports may be added between the two calls
      BOOL ok = FALSE;
      const DWORD size = static_cast<DWORD>(buffer->size());
      BYTE* data = buffer->empty() ? nullptr : buffer->data();
      if (auto enumPorts = member2(&MONITOR2::pfnEnumPorts))
        ok = enumPorts(hMonitor_, nullptr, level, data, size, &needed, count);
      else if (auto enumPortsEx = member(&MONITOR::pfnEnumPorts))
        ok = enumPortsEx(nullptr, level, data, size, &needed, count);
      else
        return unsupported();
      // If the monitor asks for 300 bytes when given 0, the buffer grows to 300 and the call is
      // repeated. When it reports too small a buffer but needs no more than it got, growing would
      // not help, so the failure is returned. A monitor without ports can succeed in the first
      // round with a count of 0.
      if (ok || GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= size) return ok;
      buffer->resize(needed);
    }
    return FALSE;
  };
  std::vector<BYTE> buffer;
  DWORD count = 0;
  ports->clear();
  if (list(2, &buffer, &count)) {
    // The strings of the entries lie in the same buffer, so they are copied into PortEntry before
    // it goes out of scope.
    const auto* info = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i)
      ports->push_back({info[i].pPortName ? info[i].pPortName : u"",
                        info[i].pMonitorName ? info[i].pMonitorName : name_,
                        info[i].pDescription ? info[i].pDescription : u"", info[i].fPortType});
    return true;
  }
  // Only a refused level leads to the level 1 attempt; any other error is final.
  if (GetLastError() != ERROR_INVALID_LEVEL) {
    *error = GetLastError();
    return false;
  }
  // Emptied so that the second listing asks for its own size first.
  buffer.clear();
  if (!list(1, &buffer, &count)) {
    *error = GetLastError();
    return false;
  }
  const auto* info = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
  // Level 1 carries nothing but the port's name, so the monitor's own name is filled in, the
  // description stays empty and the port is taken to be writable.
  for (DWORD i = 0; i < count; ++i)
    ports->push_back({info[i].pName ? info[i].pName : u"", name_, u"", PORT_TYPE_WRITE});
  return true;
}

// The table's functions take a writable string, hence the local copy. The newer function also
// needs hMonitor_, the handle this monitor returned when it was initialised.
BOOL Monitor::openPort(const std::u16string& port, HANDLE* handle) {
  std::u16string name = port;
  if (auto open = member2(&MONITOR2::pfnOpenPort)) return open(hMonitor_, name.data(), handle);
  if (auto open = member(&MONITOR::pfnOpenPort)) return open(name.data(), handle);
  return unsupported();
}

// No monitor handle is passed here or in the other calls on an open port: the port handle alone
// identifies it to the monitor. It must come from openPort of this same monitor.
BOOL Monitor::closePort(HANDLE port) {
  if (auto close = member2(&MONITOR2::pfnClosePort)) return close(port);
  if (auto close = member(&MONITOR::pfnClosePort)) return close(port);
  return unsupported();
}

// The level is fixed at 1 because the caller's structure is a DOC_INFO_1W.
BOOL Monitor::startDocPort(HANDLE port, const std::u16string& printer, DWORD jobId, DOC_INFO_1W* doc) {
  std::u16string name = printer;
  auto* info = reinterpret_cast<LPBYTE>(doc);
  if (auto start = member2(&MONITOR2::pfnStartDocPort)) return start(port, name.data(), jobId, 1, info);
  if (auto start = member(&MONITOR::pfnStartDocPort)) return start(port, name.data(), jobId, 1, info);
  return unsupported();
}

BOOL Monitor::writePort(HANDLE port, BYTE* data, DWORD size, DWORD* written) {
  if (auto write = member2(&MONITOR2::pfnWritePort)) return write(port, data, size, written);
  if (auto write = member(&MONITOR::pfnWritePort)) return write(port, data, size, written);
  return unsupported();
}

BOOL Monitor::endDocPort(HANDLE port) {
  if (auto end = member2(&MONITOR2::pfnEndDocPort)) return end(port);
  if (auto end = member(&MONITOR::pfnEndDocPort)) return end(port);
  return unsupported();
}

// `level` tells the monitor how to read `info`, so the two must agree; they are passed on
// unchecked.
BOOL Monitor::addPortEx(DWORD level, BYTE* info) {
  std::u16string monitorName = name_;
  if (auto add = member2(&MONITOR2::pfnAddPortEx)) return add(hMonitor_, nullptr, level, info, monitorName.data());
  if (auto add = member(&MONITOR::pfnAddPortEx)) return add(nullptr, level, info, monitorName.data());
  return unsupported();
}

// The two nulls are the server name and the parent window: the port is local and no dialog has an
// owner.
BOOL Monitor::deletePort(const std::u16string& port) {
  std::u16string name = port;
  if (auto remove = member2(&MONITOR2::pfnDeletePort)) return remove(hMonitor_, nullptr, nullptr, name.data());
  if (auto remove = member(&MONITOR::pfnDeletePort)) return remove(nullptr, nullptr, name.data());
  return unsupported();
}

BOOL Monitor::xcvOpen(const std::u16string* object, ACCESS_MASK access, HANDLE* xcv) {
  const WCHAR* name = object ? object->c_str() : nullptr;
  if (auto open = member2(&MONITOR2::pfnXcvOpenPort)) return open(hMonitor_, name, access, xcv);
  if (auto open = member(&MONITOR::pfnXcvOpenPort)) return open(name, access, xcv);
  return unsupported();
}

// Unlike its neighbours this returns the error code itself and leaves the last error alone. Both
// tables declare the function with the same type, so one variable can hold either.
DWORD Monitor::xcvData(HANDLE xcv, const std::u16string& dataName, BYTE* input, DWORD inputSize, BYTE* output,
                       DWORD outputSize, DWORD* needed) {
  auto data = member2(&MONITOR2::pfnXcvDataPort);
  if (!data) data = member(&MONITOR::pfnXcvDataPort);
  if (!data) return ERROR_NOT_SUPPORTED;
  return data(xcv, dataName.c_str(), input, inputSize, output, outputSize, needed);
}

BOOL Monitor::xcvClose(HANDLE xcv) {
  if (auto close = member2(&MONITOR2::pfnXcvClosePort)) return close(xcv);
  if (auto close = member(&MONITOR::pfnXcvClosePort)) return close(xcv);
  return unsupported();
}

MonitorHost& MonitorHost::instance() {
  static MonitorHost host;
  return host;
}

// Returns a copy, so callers can go through slow monitor calls without blocking others, and its
// references keep the monitors alive if shutdown runs meanwhile. The mutex is not recursive: do
// not call this, find, owner or allPorts while holding it.
std::vector<std::shared_ptr<Monitor>> MonitorHost::loaded() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

void MonitorHost::loadRegistered() {
  HKEY monitors = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMonitorsKey, 0, nullptr, 0, KEY_READ, nullptr, &monitors, nullptr) !=
      ERROR_SUCCESS)
    return;
  for (const auto& name : registeredNames(monitors)) {
    if (find(name)) continue;
    const std::u16string driver = readDriver(monitors, name);
    // Stays 0 when there is no driver name, so the message below then shows error 0 and an empty
    // library.
    DWORD error = 0;
    auto monitor = driver.empty() ? nullptr : Monitor::load(name, driver, &error);
    if (!monitor) {
      std::fprintf(stderr, "spoolsv: monitor %s (%s) does not load: error %u\n", toUtf8(name).c_str(),
                   toUtf8(driver).c_str(), error);
      continue;
    }
    // Taken only for the insertion, after the monitor's own start-up code has run.
    std::lock_guard lock(mutex_);
    monitors_.push_back(std::move(monitor));
  }
  RegCloseKey(monitors);
}

DWORD MonitorHost::add(const std::u16string& name, const std::u16string& driver) {
  // One AddMonitorW at a time, so that two of one name cannot both load.
  static std::mutex adding;
  // Held through the whole load, unlike mutex_, which find and the insertion below take briefly
  // inside it. Keep that order.
  std::lock_guard addLock(adding);
  if (find(name)) return ERROR_PRINT_MONITOR_ALREADY_INSTALLED;
  const std::u16string path = std::u16string(kMonitorsKey) + u"\\" + name;
  HKEY key = nullptr;
  DWORD disposition = 0;
  LONG rc =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition);
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  // The size is in bytes and includes the terminator: "ab.dll" has 6 characters and is stored as
  // 14 bytes.
  rc = RegSetValueExW(key, u"Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(driver.c_str()),
                      static_cast<DWORD>((driver.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  // Starts as the result of the registry write, so a failed write is reported by the same path as
  // a failed load.
  DWORD error = static_cast<DWORD>(rc);
  auto monitor = rc == ERROR_SUCCESS ? Monitor::load(name, driver, &error) : nullptr;
  if (!monitor) {
    // Only a key that this call created is removed, along with anything the monitor wrote below
    // it; a key that was there before stays.
    if (disposition == REG_CREATED_NEW_KEY) RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
    return error ? error : ERROR_INVALID_PRINT_MONITOR;
  }
  std::lock_guard lock(mutex_);
  monitors_.push_back(std::move(monitor));
  return ERROR_SUCCESS;
}

void MonitorHost::shutdown() {
  std::vector<std::shared_ptr<Monitor>> monitors;
  {
    // Swapping empties the shared list at once, so new lookups find nothing, and the monitors'
    // Shutdown functions run after the lock is released.
    std::lock_guard lock(mutex_);
    monitors.swap(monitors_);
  }
  // In reverse order of loading; a monitor still in a call is freed when
  // that call returns.
  while (!monitors.empty()) monitors.pop_back();
}

std::shared_ptr<Monitor> MonitorHost::find(const std::u16string& name) {
  for (auto& monitor : loaded())
    if (equalsNoCase(monitor->name(), name)) return monitor;
  return nullptr;
}

// Asks the monitors afresh on each call, so ports added or removed since are seen. The first one
// in loading order wins, and one that cannot list its ports is passed over.
std::shared_ptr<Monitor> MonitorHost::owner(const std::u16string& port) {
  for (auto& monitor : loaded()) {
    std::vector<PortEntry> ports;
    DWORD error = 0;
    if (!monitor->ports(&ports, &error)) continue;
    for (const auto& entry : ports)
      if (equalsNoCase(entry.name, port)) return monitor;
  }
  return nullptr;
}

// A monitor that fails to list its ports is left out without failing the whole list.
std::vector<PortEntry> MonitorHost::allPorts() {
  std::vector<PortEntry> all;
  for (auto& monitor : loaded()) {
    std::vector<PortEntry> ports;
    DWORD error = 0;
    if (monitor->ports(&ports, &error)) all.insert(all.end(), ports.begin(), ports.end());
  }
  return all;
}

}  // namespace platform::spooler
