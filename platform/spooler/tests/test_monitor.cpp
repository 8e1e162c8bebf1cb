// A port monitor for the spooler's tests, built twice: with
// InitializePrintMonitor2 (TEST_MONITOR2) and with the legacy
// InitializePrintMonitor, whose MONITOREX reports a table of 14 members
// (no Xcv) although it fills the Xcv members too, so that a host that calls
// past the size shows.
//
// It records what it is given as lines in C:\testmon\LIBRARY.log, writes
// each job's bytes to C:\testmon\job-<id>.data, takes at most 1000 bytes per
// WritePort, fails StartDocPort while C:\testmon\fail-startdoc exists, and
// pauses the job at EndDocPort when its document is "pause at end", and
// holds WritePort while C:\testmon\hold-write exists and takes no byte while
// C:\testmon\stall-write exists. Its
// ports are the sub keys of its registry key's Ports, added and deleted by
// AddPortEx and DeletePort and listed as "Test Port", under the monitor name
// of its key's "Reported Name" value when there is one (a stand-in for
// another maker's monitor), else its own.
#include <errhandlingapi.h>
#include <handleapi.h>
#include <libloaderapi.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <processthreadsapi_token.h>
#include <securitybaseapi.h>
#include <synchapi.h>
#include <winbase_accounts.h>
#include <winerror.h>
#include <winreg.h>
#include <winsplp.h>
#include <winspool.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The library's file name without ".dll": copies of one library keep
// logs of their own.
std::string library = "testmon";

// The folder is created on every call, because the first log line can come before anything else
// has made it.
std::filesystem::path folder() {
  auto path = *platform::hostPath(u"C:\\testmon");
  std::filesystem::create_directories(path);
  return path;
}

std::mutex logMutex;
// The file is opened and closed for each line, so a test in another process can read a line as
// soon as it is logged. The lock keeps lines from different threads from mixing.
void log(const std::string& line) {
  std::lock_guard lock(logMutex);
  std::ofstream(folder() / (library + ".log"), std::ios::app) << line << "\n";
}

// Logs show a null text as "(null)" rather than failing on it.
std::string narrow(const WCHAR* text) { return text ? platform::toUtf8(text) : "(null)"; }

// The account the calling thread acts for, from its token as a monitor reads
// it: "user session".
std::string caller() {
  HANDLE token = nullptr;
  // A thread that acts for a user has a token of its own; without one, the process token is used.
  // TRUE has the access check made as the process and not as the user it acts for.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return "?";
  BYTE buffer[256];
  DWORD length = 0, session = 0;
  std::string result = "?";
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length)) {
    WCHAR name[128], domain[128];
    DWORD nameLength = 128, domainLength = 128;
    SID_NAME_USE use{};
    // The call needs room for the domain too, but only the name is kept.
    if (LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, name, &nameLength, domain,
                          &domainLength, &use))
      result = narrow(name);
  }
  // The session follows the name, so account nobody in session 1 gives "nobody 1". If the name
  // lookup failed, the question mark stays in its place.
  if (GetTokenInformation(token, TokenSessionId, &session, sizeof session, &length))
    result += " " + std::to_string(session);
  CloseHandle(token);
  return result;
}

// The registry, through the spooler's functions (MONITOR2) or directly.
struct Registry {
  HANDLE root = nullptr;
  // Null means the legacy form: each method below then uses the registry directly, with rootPath
  // in place of root.
  PMONITORREG functions = nullptr;
  // Handed back to the spooler as the last argument of each of its functions.
  HANDLE spooler = nullptr;
  std::u16string rootPath;  // legacy: relative to HKLM

  // Returns null on failure. Otherwise the key must go back through close(), which chooses the
  // same way, because a key from the spooler's functions has to be closed by them.
  HANDLE open(const char16_t* sub, bool create) {
    HANDLE key = nullptr;
    if (functions) {
      LONG rc = create ? functions->fpCreateKey(root, sub, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr, spooler)
                       : functions->fpOpenKey(root, sub, KEY_ALL_ACCESS, &key, spooler);
      return rc == ERROR_SUCCESS ? key : nullptr;
    }
    HKEY hkey = nullptr;
    // An empty sub means the root key itself, so no backslash is added then.
    const std::u16string path = *sub ? rootPath + u"\\" + sub : rootPath;
    LONG rc = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hkey,
                                       nullptr)
                     : RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &hkey);
    return rc == ERROR_SUCCESS ? hkey : nullptr;
  }
  void close(HANDLE key) {
    if (functions)
      functions->fpCloseKey(key, spooler);
    else
      RegCloseKey(static_cast<HKEY>(key));
  }
  // Without a Ports key the monitor simply has no ports. The list is read from the registry each
  // time, so ports added or deleted take effect at the next call.
  std::vector<std::u16string> ports() {
    std::vector<std::u16string> names;
    HANDLE key = open(u"Ports", false);
    if (!key) return names;
    for (DWORD i = 0;; ++i) {
      WCHAR name[256];
      // The call replaces this with the length of the name, so it must be set back to the full
      // size for each index.
      DWORD length = 256;
      LONG rc = functions ? functions->fpEnumKey(key, i, name, &length, nullptr, spooler)
                          : RegEnumKeyExW(static_cast<HKEY>(key), i, name, &length, nullptr, nullptr, nullptr, nullptr);
      // Running out of keys is the normal end of the loop, and any other error ends it in the same
      // way.
      if (rc != ERROR_SUCCESS) break;
      // The length leaves out the terminator, so the string gets just the name.
      names.emplace_back(name, length);
    }
    close(key);
    return names;
  }
  // A port exists when its key does. Creating a key that is already there succeeds too, so a
  // caller that cares about duplicates has to look for them first, as addPortEx does.
  bool addPort(const std::u16string& name) {
    HANDLE key = open((u"Ports\\" + name).c_str(), true);
    if (key) close(key);
    return key != nullptr;
  }
  // Deleting a name that has no key fails, and deletePort reports that as an unknown port.
  bool deletePort(const std::u16string& name) {
    HANDLE key = open(u"Ports", false);
    if (!key) return false;
    LONG rc = functions ? functions->fpDeleteKey(key, name.c_str(), spooler)
                        : RegDeleteKeyW(static_cast<HKEY>(key), name.c_str());
    close(key);
    return rc == ERROR_SUCCESS;
  }
};

// One for the whole library. The initialize function fills it before the table is handed out, and
// its address also serves as the monitor handle in the MONITOR2 build.
Registry registry;
std::u16string monitorName = u"Test Monitor";

// The state behind a port handle: openPort creates it, startDocPort fills in the job and opens the
// output, endDocPort closes the output and closePort frees it.
struct Port {
  std::u16string name;
  std::u16string printer;
  DWORD jobId = 0;
  std::ofstream output;
};

// Sets the error and returns FALSE in one expression, so that callers can fail in a single return.
BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The needed size is stored before the buffer is checked, so a call that fails for lack of space
// still tells the caller how much to bring.
BOOL enumPorts(LPWSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
  if (level != 1 && level != 2) return fail(ERROR_INVALID_LEVEL);
  const auto ports = registry.ports();
  const std::u16string description = u"Test Port";
  const size_t each = level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W);
  size_t total = ports.size() * each;
  // Each text takes two bytes a character plus a terminator. A port "TEST1:" needs 14 bytes at
  // level 1; at level 2 "Test Monitor" and "Test Port" add (12 + 9 + 2) * 2 = 46. This sum must
  // match what pack writes below, or the texts would run into the structures.
  for (const auto& port : ports)
    total += (port.size() + 1) * 2 + (level == 2 ? (monitorName.size() + description.size() + 2) * 2 : 0);
  *needed = static_cast<DWORD>(total);
  *returned = 0;
  if (!buffer || size < total) return fail(ERROR_INSUFFICIENT_BUFFER);
  // Structures from the start, texts from the end, as the spooler's
  // monitors pack them.
  BYTE* end = buffer + total;
  // Moves end down by one text, copies it there with its terminator and returns its place. After
  // the last text, end meets the end of the structures.
  auto pack = [&](const std::u16string& text) {
    end -= (text.size() + 1) * 2;
    std::memcpy(end, text.c_str(), (text.size() + 1) * 2);
    return reinterpret_cast<LPWSTR>(end);
  };
  for (size_t i = 0; i < ports.size(); ++i) {
    if (level == 1) {
      reinterpret_cast<PORT_INFO_1W*>(buffer)[i].pName = pack(ports[i]);
    } else {
      auto& info = reinterpret_cast<PORT_INFO_2W*>(buffer)[i];
      info.pMonitorName = pack(monitorName);
      info.pDescription = pack(description);
      info.pPortName = pack(ports[i]);
      info.fPortType = PORT_TYPE_WRITE;
      info.Reserved = 0;
    }
  }
  *returned = static_cast<DWORD>(ports.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The name matches without regard to case, but the Port keeps the registry's spelling, which
// ClosePort logs later; the line here shows the name as it was given.
BOOL openPort(LPWSTR name, PHANDLE handle) {
  for (const auto& port : registry.ports())
    if (platform::equalsNoCase(port, name)) {
      log("OpenPort " + narrow(name));
      *handle = new Port{port, u"", 0, {}};
      return TRUE;
    }
  return fail(ERROR_UNKNOWN_PORT);
}

// The attempt is logged before anything can fail, so each retry shows in the log. The port takes
// on the job only after the fail-startdoc check, so a failed start leaves it unchanged and creates
// no data file.
BOOL startDocPort(HANDLE handle, LPWSTR printer, DWORD jobId, DWORD level, LPBYTE info) {
  auto* port = static_cast<Port*>(handle);
  const auto* doc = reinterpret_cast<DOC_INFO_1W*>(info);
  // caller() reads the token of this very thread, so the line shows whom the spooler acts for
  // during the call.
  log("StartDocPort " + narrow(printer) + " " + std::to_string(jobId) + " level " + std::to_string(level) + " doc " +
      narrow(doc ? doc->pDocName : nullptr) + " as " + caller());
  // What the spooler says of the job, asked from inside the call.
  HANDLE spooler = nullptr;
  // This call goes back to the spooler while it waits for StartDocPort, so it has to answer for
  // the job in the middle of printing it.
  if (OpenPrinterW(printer, &spooler, nullptr)) {
    DWORD needed = 0;
    // Asked without a buffer, only for the size.
    GetJobW(spooler, jobId, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (GetJobW(spooler, jobId, 2, buffer.data(), needed, &needed)) {
      const auto* job = reinterpret_cast<const JOB_INFO_2W*>(buffer.data());
      log("GetJob user " + narrow(job->pUserName) + " pages " + std::to_string(job->TotalPages) + " status " +
          std::to_string(job->Status));
    }
    ClosePrinter(spooler);
  }
  if (std::filesystem::exists(folder() / "fail-startdoc")) {
    log("StartDocPort fails");
    return fail(ERROR_NOT_READY);
  }
  port->printer = printer;
  port->jobId = jobId;
  // A job started again under the same id begins its file anew, so bytes of an earlier attempt do
  // not stay in front.
  port->output.open(folder() / ("job-" + std::to_string(jobId) + ".data"), std::ios::binary | std::ios::trunc);
  return TRUE;
}

// Success does not mean that everything was taken: the caller must read written and send the rest
// again. 2500 bytes take three calls, of 1000, 1000 and 500.
BOOL writePort(HANDLE handle, LPBYTE data, DWORD size, LPDWORD written) {
  auto* port = static_cast<Port*>(handle);
  // A test holds the write here to act on the job while it prints.
  if (std::filesystem::exists(folder() / "hold-write")) {
    // Logged once, before the loop, so a test can wait for this line and know that the job is
    // held. The loop looks for the file every 2 milliseconds.
    log("WritePort held");
    while (std::filesystem::exists(folder() / "hold-write")) Sleep(2);
  }
  // A stalled printer takes nothing while C:\testmon\stall-write exists.
  const DWORD taken = std::filesystem::exists(folder() / "stall-write") ? 0 : std::min<DWORD>(size, 1000);
  port->output.write(reinterpret_cast<const char*>(data), taken);
  port->output.flush();  // tests read what arrived while the job prints
  *written = taken;
  return TRUE;
}

BOOL endDocPort(HANDLE handle) {
  auto* port = static_cast<Port*>(handle);
  // Closed before anything is logged, so a test that sees the end line finds the data file
  // complete.
  port->output.close();
  HANDLE spooler = nullptr;
  // The name was kept by startDocPort, since this call gets nothing but the port handle.
  if (OpenPrinterW(port->printer.data(), &spooler, nullptr)) {
    DWORD needed = 0;
    GetJobW(spooler, port->jobId, 1, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (GetJobW(spooler, port->jobId, 1, buffer.data(), needed, &needed)) {
      const auto* job = reinterpret_cast<JOB_INFO_1W*>(buffer.data());
      log("EndDocPort job " + std::to_string(port->jobId) + " pages " + std::to_string(job->TotalPages));
      // The pause is asked for while the spooler is still inside EndDocPort, so it reaches a job
      // whose data has all been written.
      if (std::u16string(job->pDocument) == u"pause at end")
        SetJobW(spooler, port->jobId, 0, nullptr, JOB_CONTROL_PAUSE);
    }
    ClosePrinter(spooler);
  }
  // The last line for the document, logged even when the job could not be read. The fixture's
  // printed() looks for exactly this text, so the line above has the word "job" in it to stay
  // distinct.
  log("EndDocPort " + std::to_string(port->jobId));
  return TRUE;
}

// Frees the Port, so the handle is dead after this. The name is logged first.
BOOL closePort(HANDLE handle) {
  auto* port = static_cast<Port*>(handle);
  log("ClosePort " + platform::toUtf8(port->name));
  delete port;
  return TRUE;
}

BOOL addPortEx(LPWSTR, DWORD level, LPBYTE buffer, LPWSTR monitor) {
  if (level != 1) return fail(ERROR_INVALID_LEVEL);
  const auto* info = reinterpret_cast<PORT_INFO_1W*>(buffer);
  log("AddPortEx " + narrow(info->pName) + " for " + narrow(monitor));
  // Names are compared without regard to case, so "test1:" counts as a duplicate of "TEST1:".
  // Without this check addPort would report success for an existing port.
  for (const auto& port : registry.ports())
    if (platform::equalsNoCase(port, info->pName)) return fail(ERROR_ALREADY_EXISTS);
  return registry.addPort(info->pName) ? TRUE : fail(ERROR_ACCESS_DENIED);
}

BOOL deletePort(LPWSTR, HWND, LPWSTR name) {
  // Logged before the attempt, so a deletion that fails shows too.
  log("DeletePort " + narrow(name));
  return registry.deletePort(name) ? TRUE : fail(ERROR_UNKNOWN_PORT);
}

// Made by xcvOpenPort and freed by xcvClosePort.
struct Xcv {
  std::string object;
  ACCESS_MASK access;
};

BOOL xcvOpenPort(LPCWSTR object, ACCESS_MASK access, PHANDLE handle) {
  // The access mask is logged as a decimal number, so a test can see which rights the spooler
  // passed on.
  log("XcvOpenPort " + narrow(object) + " " + std::to_string(access));
  *handle = new Xcv{narrow(object), access};
  return TRUE;
}

// "Echo" answers with its input; "Object" with the name the handle was
// opened for. Both follow the size protocol of XcvData.
DWORD xcvDataPort(HANDLE handle, LPCWSTR dataName, PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize,
                  PDWORD needed) {
  // Errors are returned as values here and not set as the last error, unlike in the port
  // functions.
  auto* xcv = static_cast<Xcv*>(handle);
  std::string answer;
  if (std::u16string(dataName) == u"Echo")
    answer.assign(reinterpret_cast<const char*>(input), inputSize);
  else if (std::u16string(dataName) == u"Object")
    answer = xcv->object;
  else
    return ERROR_INVALID_PARAMETER;
  *needed = static_cast<DWORD>(answer.size());
  // needed is already stored at this point, so a caller with too little space learns the size. The
  // answer is plain bytes without a terminator: an object named "abc" needs 3.
  if (outputSize < answer.size()) return ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(output, answer.data(), answer.size());
  return ERROR_SUCCESS;
}

BOOL xcvClosePort(HANDLE handle) {
  // The name is read from the object, so it must be logged before the delete.
  log("XcvClosePort " + static_cast<Xcv*>(handle)->object);
  delete static_cast<Xcv*>(handle);
  return TRUE;
}

// Reads the monitor's own Driver value by the same way as the ports, so the initialize line in the
// log also shows whether the registry access works. registry must be filled in before this is
// called.
std::string rootValue() {
  HANDLE key = registry.open(u"", false);
  if (!key) return "no key";
  WCHAR driver[260] = {};
  // Two bytes are held back, so the last character of the zeroed array stays a terminator whatever
  // is stored.
  DWORD size = sizeof driver - 2, type = 0;
  LONG rc = registry.functions ? registry.functions->fpQueryValue(
                                     key, u"Driver", &type, reinterpret_cast<BYTE*>(driver), &size, registry.spooler)
                               : RegQueryValueExW(static_cast<HKEY>(key), u"Driver", nullptr, &type,
                                                  reinterpret_cast<BYTE*>(driver), &size);
  registry.close(key);
  if (rc != ERROR_SUCCESS) return "no value";
  const std::string value = narrow(driver);
  // Only the file name is kept, since the folder can differ between runs: "C:\x\testmon2.dll"
  // gives "testmon2.dll", and a value without a backslash is kept whole.
  return value.substr(value.find_last_of('\\') == std::string::npos ? 0 : value.find_last_of('\\') + 1);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  // The name must be set before the first log line, because it decides which file that line goes
  // to.
  if (reason == DLL_PROCESS_ATTACH) {
    WCHAR path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    // On a POSIX host only "/" separates folders for std::filesystem, so stem() takes ".dll" off
    // but leaves the Windows folders in front; the lines below cut them at the last backslash.
    library = std::filesystem::path(platform::toUtf8(std::u16string(path, length))).stem().string();
    const auto slash = library.find_last_of('\\');
    if (slash != std::string::npos) library = library.substr(slash + 1);
    // Without calls for threads, the line below appears only for loading and unloading the
    // library.
    DisableThreadLibraryCalls(module);
  }
  log("DllMain " + std::to_string(reason));
  return TRUE;
}

#ifdef TEST_MONITOR2

namespace {

// Logs 1 when the spooler hands back the same handle that InitializePrintMonitor2 gave it, else 0.
void shutdown(HANDLE monitor) { log("Shutdown " + std::to_string(monitor == &registry)); }

// The MONITOR2 form passes the monitor handle first. The state is global here, so this wrapper and
// those below drop the handle and call the functions shared with the legacy build.
BOOL enumPorts2(HANDLE, LPWSTR name, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
  return enumPorts(name, level, buffer, size, needed, returned);
}
BOOL openPort2(HANDLE, LPWSTR name, PHANDLE handle) { return openPort(name, handle); }
BOOL addPortEx2(HANDLE, LPWSTR server, DWORD level, LPBYTE buffer, LPWSTR monitor) {
  return addPortEx(server, level, buffer, monitor);
}
BOOL deletePort2(HANDLE, LPWSTR server, HWND window, LPWSTR name) { return deletePort(server, window, name); }
BOOL xcvOpenPort2(HANDLE, LPCWSTR object, ACCESS_MASK access, PHANDLE handle) {
  return xcvOpenPort(object, access, handle);
}

// Static, because the spooler keeps calling through the returned pointer after the initialize
// function has returned.
MONITOR2 table;

}  // namespace

extern "C" __attribute__((visibility("default"))) LPMONITOR2 InitializePrintMonitor2(PMONITORINIT init,
                                                                                     PHANDLE monitor) {
  // These three must be set before the log line below, because rootValue() opens the key through
  // them.
  registry.root = init->hckRegistryRoot;
  registry.functions = init->pMonitorReg;
  registry.spooler = init->hSpooler;
  log("InitializePrintMonitor2 cbSize " + std::to_string(init->cbSize) + " local " + std::to_string(init->bLocal) +
      " reg " + std::to_string(init->pMonitorReg->cbSize) + " driver " + rootValue());
  // The size tells the spooler how much of the table is filled.
  table.cbSize = sizeof table;
  table.pfnEnumPorts = enumPorts2;
  table.pfnOpenPort = openPort2;
  // The functions that take a port handle have the same form in both tables, so they go in without
  // a wrapper.
  table.pfnStartDocPort = startDocPort;
  table.pfnWritePort = writePort;
  table.pfnEndDocPort = endDocPort;
  table.pfnClosePort = closePort;
  table.pfnAddPortEx = addPortEx2;
  table.pfnDeletePort = deletePort2;
  table.pfnXcvOpenPort = xcvOpenPort2;
  table.pfnXcvDataPort = xcvDataPort;
  table.pfnXcvClosePort = xcvClosePort;
  table.pfnShutdown = shutdown;
  *monitor = &registry;
  return &table;
}

#else

namespace {
// Static for the same reason as the MONITOR2 table: the host calls through it later.
MONITOREX table;
}  // namespace

extern "C" __attribute__((visibility("default"))) LPMONITOREX InitializePrintMonitor(LPWSTR registryRoot) {
  // registry.functions stays null in this build, so the registry is reached through this path
  // under HKEY_LOCAL_MACHINE.
  registry.rootPath = registryRoot;
  // The name to use unless the key holds a "Reported Name" text; a value of another type is
  // ignored.
  monitorName = u"Legacy Monitor";
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, registryRoot, 0, KEY_READ, &root) == ERROR_SUCCESS) {
    WCHAR reported[64] = {};
    // 126 of the 128 bytes may be filled, so a name of up to 63 characters still ends in a zero.
    DWORD size = sizeof reported - 2, type = 0;
    if (RegQueryValueExW(root, u"Reported Name", nullptr, &type, reinterpret_cast<BYTE*>(reported), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ)
      monitorName = reported;
    RegCloseKey(root);
  }
  log("InitializePrintMonitor " + narrow(registryRoot) + " driver " + rootValue());
  // The offset of the first Xcv member is the size of everything before it, so the table claims to
  // end there.
  table.dwMonitorSize = offsetof(MONITOR, pfnXcvOpenPort);
  table.Monitor.pfnEnumPorts = enumPorts;
  table.Monitor.pfnOpenPort = openPort;
  table.Monitor.pfnStartDocPort = startDocPort;
  table.Monitor.pfnWritePort = writePort;
  table.Monitor.pfnEndDocPort = endDocPort;
  table.Monitor.pfnClosePort = closePort;
  table.Monitor.pfnAddPortEx = addPortEx;
  table.Monitor.pfnDeletePort = deletePort;
  table.Monitor.pfnXcvOpenPort = xcvOpenPort;  // past dwMonitorSize: never to be called
  table.Monitor.pfnXcvDataPort = xcvDataPort;
  table.Monitor.pfnXcvClosePort = xcvClosePort;
  return &table;
}

#endif
