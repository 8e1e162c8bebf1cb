// Processes over posix_spawn: a Windows command line is split by the Windows
// rules and the program runs directly, never through a shell.
#include "../crash/crash_internal.h"
#include "command_line.h"
#include "process_internal.h"
#include "process_query.h"

#include <errhandlingapi.h>
#include <platform/machine_root.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <platform/waitable.h>
#include <processthreadsapi_process.h>
#include <winerror.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace platform {
namespace {

// What is known of one process; shared by every handle that names it.
struct ProcessState {
  pid_t pid = -1;
  bool child = false;  // started here, so reaped here
  int pidfd = -1;      // for another process: tells when it ends
  bool ended = false;  // guarded by waitMutex()
  DWORD exitCode = STILL_ACTIVE;
  std::optional<DWORD> terminateCode;  // set by TerminateProcess

  ~ProcessState() {
    if (pidfd >= 0) close(pidfd);
  }

  // Called with waitMutex() held.
  bool hasEnded() {
    if (!ended && pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) {
        ended = true;
        if (terminateCode) exitCode = *terminateCode;
      }
    }
    return ended;
  }
};

// Signalled when the process ends.
class ProcessEndWaitable : public Waitable {
 public:
  explicit ProcessEndWaitable(std::shared_ptr<ProcessState> state) : state_(std::move(state)) {}
  bool isSignalled(uint64_t, bool) override { return state_->hasEnded(); }
  std::chrono::milliseconds pollInterval() const override {
    return std::chrono::milliseconds(state_->child ? 0 : 10);
  }
  const std::shared_ptr<ProcessState>& state() const { return state_; }

 private:
  std::shared_ptr<ProcessState> state_;
};

// A handle to a process, with the access rights it was opened with.
class ProcessObject : public ProcessEndWaitable {
 public:
  ProcessObject(std::shared_ptr<ProcessState> state, DWORD access)
      : ProcessEndWaitable(std::move(state)), access_(access) {}
  bool allows(DWORD right) const { return (access_ & right) != 0; }

 private:
  DWORD access_;
};

// The handle to a child's primary thread, which ends with the process.
class PrimaryThreadObject : public ProcessEndWaitable {
  using ProcessEndWaitable::ProcessEndWaitable;
};

// Children started here, by pid, so that OpenProcess of a child shares what
// its reaper learns.
std::mutex& childrenMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::map<pid_t, std::weak_ptr<ProcessState>>& children() {
  static auto* map = new std::map<pid_t, std::weak_ptr<ProcessState>>;
  return *map;
}

// The Windows exit code of a Linux wait status. A process killed by a
// signal reads as Windows reports the matching exception.
DWORD exitCodeOf(int status, const std::optional<DWORD>& terminateCode) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (terminateCode) return *terminateCode;
  switch (WTERMSIG(status)) {
    case SIGSEGV:
    case SIGBUS:
      return 0xC0000005;  // STATUS_ACCESS_VIOLATION
    case SIGILL:
      return 0xC000001D;  // STATUS_ILLEGAL_INSTRUCTION
    case SIGFPE:
      return 0xC0000094;  // STATUS_INTEGER_DIVIDE_BY_ZERO
    case SIGABRT:
      return 3;  // what abort() leaves on Windows
    case SIGINT:
      return 0xC000013A;  // STATUS_CONTROL_C_EXIT
    default:
      return 1;
  }
}

// One thread per child waits for it, so that any number of threads may wait
// on the handle and the exit code is known the moment it ends.
void startReaper(std::shared_ptr<ProcessState> state) {
  std::thread([state] {
    int status = 0;
    while (waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(waitMutex());
    state->exitCode = exitCodeOf(status, state->terminateCode);
    state->ended = true;
    notifyWaiters();
  }).detach();
}

DWORD win32ErrorOfErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case E2BIG:
      return ERROR_BAD_LENGTH;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// ---- Finding the program ------------------------------------------------

bool hasFolder(std::u16string_view name) { return name.find_first_of(u"\\/:") != std::u16string_view::npos; }

// Windows adds ".exe" to a name without an extension; a final "." means
// "no extension" and is dropped.
std::u16string withDefaultExtension(std::u16string name) {
  const auto lastPart = name.find_last_of(u"\\/:");
  const auto dot = name.find_last_of(u'.');
  if (dot != std::u16string::npos && (lastPart == std::u16string::npos || dot > lastPart)) {
    if (dot + 1 == name.size()) name.pop_back();
    return name;
  }
  return name + u".exe";
}

// The host file of a Windows path when it is a program; else the error.
std::optional<fs::path> programFile(std::u16string_view windowsName, DWORD* error) {
  unsigned long pathError = 0;
  auto host = hostPath(windowsName, &pathError);
  if (!host) {
    *error = pathError;
    return std::nullopt;
  }
  std::error_code ec;
  const auto status = fs::status(*host, ec);
  if (ec || !fs::exists(status)) {
    *error = fs::is_directory(host->parent_path(), ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  if (fs::is_directory(status)) {
    *error = ERROR_ACCESS_DENIED;
    return std::nullopt;
  }
  if (access(host->c_str(), X_OK) != 0) {
    *error = ERROR_BAD_EXE_FORMAT;  // a file, but not a program
    return std::nullopt;
  }
  return host;
}

std::vector<std::u16string> searchFolders() {
  std::vector<std::u16string> folders;
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) folders.push_back(windowsPath(exe.parent_path()));  // the starting program's folder
  folders.push_back(windowsPath(fs::current_path(ec)));
  folders.push_back(u"C:\\Windows\\System32");
  // The programs of Windows itself that the stand-in builds (rundll32.exe)
  // are shared by every machine root, behind its own system folder, as the
  // modules are.
  folders.push_back(windowsPath(PLATFORM_SYSTEM_MODULE_FOLDER));
  folders.push_back(u"C:\\Windows\\System");
  folders.push_back(u"C:\\Windows");
  // PATH holds Windows folders separated by ";".
  for (const auto& entry : environmentSnapshot()) {
    if (entry.size() < 5 || !equalsNoCase(toUtf16(entry.substr(0, 5)), u"PATH=")) continue;
    const auto list = toUtf16(entry.substr(5));
    for (size_t start = 0; start <= list.size();) {
      const auto end = std::min(list.find(u';', start), list.size());
      if (end > start) folders.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  return folders;
}

// A bare name is searched as Windows searches it; a name with a folder is
// taken as it stands (relative to the current folder).
std::optional<fs::path> findProgram(const std::u16string& name, bool search, DWORD* error) {
  if (!search || hasFolder(name)) {
    auto found = programFile(name, error);
    // A program of Windows named by its full path in the system folder.
    const auto cut = name.find_last_of(u"\\/");
    if (!found && *error == ERROR_FILE_NOT_FOUND && cut != std::u16string::npos &&
        equalsNoCase(std::u16string_view(name).substr(0, cut), u"C:\\Windows\\System32"))
      found = programFile(windowsPath(PLATFORM_SYSTEM_MODULE_FOLDER) + name.substr(cut), error);
    return found;
  }
  *error = ERROR_FILE_NOT_FOUND;
  for (const auto& folder : searchFolders()) {
    DWORD e = 0;
    if (auto found = programFile(folder + u"\\" + name, &e)) return found;
    if (e == ERROR_BAD_EXE_FORMAT || e == ERROR_ACCESS_DENIED) *error = e;
  }
  return std::nullopt;
}

// Without an application name the program is the command line's first
// token. An unquoted token with blanks is tried as Windows tries it: the
// shortest prefix at a blank first ("C:\Program Files\x" tries "C:\Program").
std::optional<fs::path> resolveProgram(LPCWSTR applicationName, std::u16string_view commandLine, DWORD* error) {
  if (applicationName) return findProgram(applicationName, false, error);
  bool quoted = false;
  const auto token = programToken(commandLine, &quoted);
  if (token.empty()) {
    *error = ERROR_FILE_NOT_FOUND;
    return std::nullopt;
  }
  if (quoted) return findProgram(withDefaultExtension(std::u16string(token)), true, error);
  std::optional<DWORD> firstError;
  for (size_t end = 0; end <= commandLine.size(); ++end) {
    auto blank = [&](size_t i) { return commandLine[i] == u' ' || commandLine[i] == u'\t'; };
    if (end < commandLine.size() && !blank(end)) continue;
    if (end == 0 || blank(end - 1)) continue;  // one try per run of blanks
    DWORD e = 0;
    if (auto found = findProgram(withDefaultExtension(std::u16string(commandLine.substr(0, end))), true, &e))
      return found;
    if (!firstError) firstError = e;
  }
  *error = firstError.value_or(ERROR_FILE_NOT_FOUND);
  return std::nullopt;
}

// ---- The child's environment --------------------------------------------

std::vector<std::string> blockEntries(LPVOID block, bool unicode) {
  std::vector<std::string> entries;
  if (unicode) {
    for (auto* p = static_cast<const char16_t*>(block); *p; p += std::char_traits<char16_t>::length(p) + 1)
      entries.push_back(toUtf8(p));
  } else {
    for (auto* p = static_cast<const char*>(block); *p; p += std::char_traits<char>::length(p) + 1)
      entries.emplace_back(p);
  }
  return entries;
}

bool hasName(const std::vector<std::string>& entries, const std::string& name) {
  for (const auto& e : entries)
    if (e.compare(0, name.size() + 1, name + "=") == 0) return true;
  return false;
}

std::vector<std::string> childEnvironment(LPVOID block, DWORD flags, const std::u16string& commandLine) {
  auto entries = block ? blockEntries(block, flags & CREATE_UNICODE_ENVIRONMENT) : environmentSnapshot();
  std::erase_if(entries, [](const std::string& e) {
    // "=C:=C:\..." entries are Windows' per-drive folders, not variables.
    return e.empty() || e[0] == '=' || e.compare(0, std::strlen(kCommandLineVariable) + 1,
                                                 std::string(kCommandLineVariable) + "=") == 0;
  });
  // The child belongs to this machine unless the block names another.
  if (!hasName(entries, kMachineRootVariable))
    entries.push_back(std::string(kMachineRootVariable) + "=" + machineRoot().string());
  entries.push_back(std::string(kCommandLineVariable) + "=" + std::to_string(getpid()) + ";" + toUtf8(commandLine));
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// ---- Spawning -----------------------------------------------------------

struct SpawnSettings {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// Only the standard descriptors cross into the child: handles are this
// process's own table. A process without a console (detached, or with no
// window) writes its standard output nowhere, as on Windows.
void prepare(SpawnSettings& s, DWORD flags, const std::optional<fs::path>& folder) {
  short spawnFlags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&s.attributes, &none);
  posix_spawnattr_setsigdefault(&s.attributes, &all);
  if (flags & DETACHED_PROCESS) {
    spawnFlags |= POSIX_SPAWN_SETSID;
  } else if (flags & CREATE_NEW_PROCESS_GROUP) {
    spawnFlags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&s.attributes, 0);
  }
  posix_spawnattr_setflags(&s.attributes, spawnFlags);
  if (flags & (DETACHED_PROCESS | CREATE_NO_WINDOW)) {
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  if (folder) posix_spawn_file_actions_addchdir_np(&s.actions, folder->c_str());
}

bool fail(DWORD error) {
  SetLastError(error);
  return false;
}

std::optional<fs::path> currentFolderFor(LPCWSTR windowsFolder, DWORD* error) {
  unsigned long pathError = 0;
  auto host = hostPath(windowsFolder, &pathError);
  std::error_code ec;
  if (!host || !fs::is_directory(*host, ec)) {
    *error = ERROR_DIRECTORY;
    return std::nullopt;
  }
  return host;
}

// GetCurrentProcess() stands for the caller without a table entry.
bool isCurrentProcess(HANDLE h) { return h == reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

}  // namespace
}  // namespace platform

using namespace platform;

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, void*, void*, BOOL /*bInheritHandles*/,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                    LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
  if ((!lpApplicationName && !lpCommandLine) || !lpStartupInfo || !lpProcessInformation)
    return fail(ERROR_INVALID_PARAMETER);
  if ((dwCreationFlags & DETACHED_PROCESS) && (dwCreationFlags & CREATE_NEW_CONSOLE))
    return fail(ERROR_INVALID_PARAMETER);
  // No debugger and no suspended start here; standard handles of the handle
  // table have no descriptor to hand over.
  if (dwCreationFlags & (CREATE_SUSPENDED | DEBUG_PROCESS)) return fail(ERROR_NOT_SUPPORTED);
  if (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES) return fail(ERROR_NOT_SUPPORTED);

  // Without a command line the child's line is the application name.
  const std::u16string commandLine =
      lpCommandLine ? std::u16string(lpCommandLine) : quoteArgument(lpApplicationName);
  DWORD error = 0;
  const auto program = resolveProgram(lpApplicationName, commandLine, &error);
  if (!program) return fail(error);
  std::optional<fs::path> folder;
  if (lpCurrentDirectory && !(folder = currentFolderFor(lpCurrentDirectory, &error))) return fail(error);

  auto args = splitCommandLine(commandLine);
  std::vector<std::string> argv = {program->string()};
  for (size_t i = 1; i < args.size(); ++i) argv.push_back(toUtf8(args[i]));
  auto envp = childEnvironment(lpEnvironment, dwCreationFlags, commandLine);

  SpawnSettings settings;
  prepare(settings, dwCreationFlags, folder);
  auto argvPointers = pointers(argv);
  auto envPointers = pointers(envp);
  pid_t pid = -1;
  const int rc =
      posix_spawn(&pid, program->c_str(), &settings.actions, &settings.attributes, argvPointers.data(), envPointers.data());
  if (rc != 0) return fail(win32ErrorOfErrno(rc));

  auto state = std::make_shared<ProcessState>();
  state->pid = pid;
  state->child = true;
  {
    std::lock_guard lock(childrenMutex());
    children()[pid] = state;
  }
  startReaper(state);
  lpProcessInformation->hProcess = insertHandle(std::make_shared<ProcessObject>(state, PROCESS_ALL_ACCESS));
  lpProcessInformation->hThread = insertHandle(std::make_shared<PrimaryThreadObject>(state));
  lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
  lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);  // the main thread's id is the pid
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  if (isCurrentProcess(hProcess) && lpExitCode) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto process = lookupHandleAs<ProcessObject>(hProcess);
  if (!process) return FALSE;
  if (!lpExitCode) return fail(ERROR_INVALID_PARAMETER);
  if (!process->allows(PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION))
    return fail(ERROR_ACCESS_DENIED);
  const auto& state = process->state();
  std::lock_guard lock(waitMutex());
  if (!state->hasEnded()) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  // Linux tells only a process's parent how it ended.
  if (!state->child && !state->terminateCode) return fail(ERROR_NOT_SUPPORTED);
  *lpExitCode = state->exitCode;
  return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  if (isCurrentProcess(hProcess)) _exit(static_cast<int>(uExitCode & 0xFF));
  auto process = lookupHandleAs<ProcessObject>(hProcess);
  if (!process) return FALSE;
  if (!process->allows(PROCESS_TERMINATE)) return fail(ERROR_ACCESS_DENIED);
  const auto& state = process->state();
  std::lock_guard lock(waitMutex());
  if (state->hasEnded()) return fail(ERROR_ACCESS_DENIED);  // as Windows answers for an ended process
  if (kill(state->pid, SIGKILL) != 0) return fail(win32ErrorOfErrno(errno));
  if (!state->terminateCode) state->terminateCode = uExitCode;
  return TRUE;
}

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL, DWORD dwProcessId) {
  if (dwProcessId == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const pid_t pid = static_cast<pid_t>(dwProcessId);
  std::shared_ptr<ProcessState> state;
  {
    std::lock_guard lock(childrenMutex());
    auto it = children().find(pid);
    if (it != children().end()) state = it->second.lock();
    if (!state && it != children().end()) children().erase(it);
  }
  if (!state) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
      SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : win32ErrorOfErrno(errno));
      return nullptr;
    }
    if ((dwDesiredAccess & PROCESS_TERMINATE) && kill(pid, 0) != 0 && errno == EPERM) {
      close(pidfd);
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    state = std::make_shared<ProcessState>();
    state->pid = pid;
    state->pidfd = pidfd;
  }
  return insertHandle(std::make_shared<ProcessObject>(state, dwDesiredAccess));
}

DWORD GetProcessId(HANDLE hProcess) {
  if (isCurrentProcess(hProcess)) return static_cast<DWORD>(getpid());
  auto process = lookupHandleAs<ProcessObject>(hProcess);
  return process ? static_cast<DWORD>(process->state()->pid) : 0;
}

void ExitProcess(UINT uExitCode) {
  // Windows ends the process without running the program's static
  // destructors; buffered output is still written, unless a fault is being
  // handled (the fault may hold the buffers' locks).
  if (!inCrashHandler()) std::fflush(nullptr);
  _exit(static_cast<int>(uExitCode & 0xFF));
}

DWORD platform::queryableProcessId(HANDLE process) {
  if (isCurrentProcess(process)) return static_cast<DWORD>(getpid());
  auto object = lookupHandleAs<ProcessObject>(process);
  if (!object) return 0;
  if (!object->allows(PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return static_cast<DWORD>(object->state()->pid);
}
