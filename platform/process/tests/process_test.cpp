// CreateProcessW and the process handle, against real child processes: this
// test program, installed under the machine root as "probe.exe", run in a
// child role.
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <handleapi.h>
#include <platform/machine_root.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <processenv.h>
#include <processthreadsapi_process.h>
#include <synchapi.h>
#include <winerror.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "support/child_process.h"

namespace fs = std::filesystem;
using platform::toUtf16;
using platform::toUtf8;

namespace {

// There is one report for all children, and each writer replaces it, so a test must let its child
// finish before reading. Parent and child have to agree on the machine root; CreateProcessW adds
// it to the child's environment unless the block names one.
fs::path reportFile() { return platform::machineRoot() / "child-report.txt"; }

// The child's report: its Windows command line, then each argument it got.
void writeReport(const std::vector<std::string>& lines) {
  std::ofstream out(reportFile(), std::ios::trunc);
  for (const auto& l : lines) out << l << '\n';
}

// An empty argument survives as an empty line, but one with a line break would come back as two
// entries. A missing file gives an empty list.
std::vector<std::string> readReport() {
  std::vector<std::string> lines;
  std::ifstream in(reportFile());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace

// Linux keeps only the low eight bits of an exit status, so the tests pass numbers below 256.
TEST_CHILD_ROLE(exit_with) { return std::stoi(args.at(0)); }

TEST_CHILD_ROLE(report_arguments) {
  // The raw line and the split arguments are both reported, so a test can tell an altered line
  // from a wrong split.
  std::vector<std::string> lines = {toUtf8(GetCommandLineW())};
  lines.insert(lines.end(), args.begin(), args.end());
  writeReport(lines);
  return 0;
}

TEST_CHILD_ROLE(report_folder) {
  writeReport({toUtf8(platform::windowsPath(fs::current_path()))});
  return 0;
}

TEST_CHILD_ROLE(report_variable) {
  WCHAR value[256];
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableW(toUtf16(args.at(0)).c_str(), value, 256);
  writeReport({n ? toUtf8(value) : "error " + std::to_string(GetLastError())});
  return 0;
}

TEST_CHILD_ROLE(report_session) {
  // A session leader's session id is its own pid, which is what POSIX_SPAWN_SETSID brings about
  // for DETACHED_PROCESS.
  writeReport({getsid(0) == getpid() ? "session leader" : "in parent's session"});
  return 0;
}

TEST_CHILD_ROLE(report_descriptors) {
  std::string open;
  DIR* folder = opendir("/proc/self/fd");
  while (dirent* entry = readdir(folder)) {
    // Reading the folder takes a descriptor of its own, which must not count. The entries "." and
    // ".." are skipped first because std::stoi would throw on them.
    if (entry->d_name[0] == '.' || std::stoi(entry->d_name) == dirfd(folder)) continue;
    open += std::string(open.empty() ? "" : " ") + entry->d_name;
  }
  closedir(folder);
  writeReport({open});
  return 0;
}

// Runs until a signal kills it, so whoever starts this role must also end it. The loop is needed
// because pause returns after a handled signal.
TEST_CHILD_ROLE(linger) {
  for (;;) pause();
}

TEST_CHILD_ROLE(exit_process) {
  ExitProcess(static_cast<UINT>(std::stoi(args.at(0))));
}

// Each failure has its own exit code: 2 for the exit-code query, 3 for the process id, 4 when
// TerminateProcess returns. Only 17 means success, and it arrives as a normal exit because
// terminating oneself goes through _exit, not SIGKILL.
TEST_CHILD_ROLE(terminate_self) {
  HANDLE self = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));  // GetCurrentProcess()
  DWORD code = 0;
  if (!GetExitCodeProcess(self, &code) || code != STILL_ACTIVE) return 2;
  if (GetProcessId(self) != static_cast<DWORD>(getpid())) return 3;
  TerminateProcess(self, 17);
  return 4;
}

// The 0 would reach the parent only if the signal failed to end the child.
TEST_CHILD_ROLE(segfault) {
  std::raise(SIGSEGV);
  return 0;
}

namespace {

// The helpers build on each other: install puts a program under a Windows name, start launches it,
// and finish waits for it and closes both handles. Every successful start needs one finish, which
// run and startError take care of themselves.
class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    // "probe.exe" is this test program, as a deliverable is built as X.exe.
    install(u"C:\\Tools\\probe.exe");
  }

  // An existing entry is removed first because create_symlink fails when the name is taken;
  // removing a link leaves its target alone. The Windows name must map to a host path, since the
  // result is used unchecked.
  static void install(const std::u16string& windowsName, fs::path program = fs::read_symlink("/proc/self/exe")) {
    const auto host = *platform::hostPath(windowsName);
    fs::create_directories(host.parent_path());
    fs::remove(host);
    fs::create_symlink(program, host);
  }

  // Starts a command line; nothing when CreateProcessW failed (error in *error).
  static std::optional<PROCESS_INFORMATION> start(std::u16string line, DWORD flags = 0, void* env = nullptr,
                                                  const char16_t* folder = nullptr, const char16_t* app = nullptr,
                                                  DWORD* error = nullptr) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    SetLastError(0);
    // The by-value line provides the writable buffer that CreateProcessW takes. An empty line is
    // still a non-null pointer, so it fails in the program lookup and not as a missing argument.
    if (!CreateProcessW(app, line.data(), nullptr, nullptr, FALSE, flags, env, folder, &si, &pi)) {
      if (error) *error = GetLastError();
      return std::nullopt;
    }
    return pi;
  }

  // The wait comes first, as the exit code reads STILL_ACTIVE until the process has ended. Both
  // handles are closed here, so the caller must not use pi afterwards.
  static DWORD finish(const PROCESS_INFORMATION& pi) {
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
  }

  static DWORD run(const std::u16string& line, DWORD flags = 0) {
    auto pi = start(line, flags);
    EXPECT_TRUE(pi) << toUtf8(line) << " error " << GetLastError();
    // A failed start gives 0xFFFFFFFF, which matches no exit code expected by the tests.
    return pi ? finish(*pi) : 0xFFFFFFFF;
  }

  // Returns 0 when the program did start. That child is waited for, so the line must not name one
  // that lingers.
  static DWORD startError(const std::u16string& line, const char16_t* app = nullptr) {
    DWORD error = 0;
    auto pi = start(line, 0, nullptr, nullptr, app, &error);
    if (pi) finish(*pi);
    return pi ? 0 : error;
  }
};

TEST_F(Process, ExitCodeIsStillActiveWhileRunningAndTheCodeAfter) {
  EXPECT_EQ(run(u"C:\\Tools\\probe.exe --child-role=exit_with 7"), 7u);
  EXPECT_EQ(run(u"C:\\Tools\\probe.exe --child-role=exit_process 5"), 5u);

  auto pi = start(u"C:\\Tools\\probe.exe --child-role=linger");
  ASSERT_TRUE(pi);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi->hProcess, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  // A timeout of 0 only asks for the present state and does not block.
  EXPECT_EQ(WaitForSingleObject(pi->hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(GetProcessId(pi->hProcess), pi->dwProcessId);

  // Several threads may wait for one process.
  std::vector<std::thread> waiters;
  // The list has its full size before the threads take references into it, so no element moves.
  // WAIT_FAILED as the start value exposes a thread that never stored a result.
  std::vector<DWORD> results(3, WAIT_FAILED);
  for (auto& r : results) waiters.emplace_back([&r, h = pi->hProcess] { r = WaitForSingleObject(h, INFINITE); });
  // SIGKILL carries no exit code. The 42 is kept in the shared process state, and exitCodeOf picks
  // it when the reaper sees the signal.
  ASSERT_TRUE(TerminateProcess(pi->hProcess, 42));
  for (auto& w : waiters) w.join();
  for (DWORD r : results) EXPECT_EQ(r, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(pi->hThread, 0), WAIT_OBJECT_0);  // the primary thread ended with it

  SetLastError(0);
  // The waits above prove that the process has ended, so this call must be refused, and the code
  // read below must still be 42 and not 1.
  EXPECT_FALSE(TerminateProcess(pi->hProcess, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(finish(*pi), 42u);
}

TEST_F(Process, CurrentProcessPseudoHandle) {
  EXPECT_EQ(run(u"C:\\Tools\\probe.exe --child-role=terminate_self"), 17u);
}

TEST_F(Process, CrashReadsAsTheWindowsException) {
  // A plain exit could give at most 255, so this value shows that the wait status carried the
  // signal and was translated.
  EXPECT_EQ(run(u"C:\\Tools\\probe.exe --child-role=segfault"), 0xC0000005u);
}

TEST_F(Process, ChildSeesItsCommandLineExactlyAndNoShellRuns) {
  // In the quoted folder, two backslashes before the closing quote become one. In the next
  // argument, three backslashes and a quote become one backslash and a literal quote. The final
  // pair of quotes is an empty argument.
  const std::u16string line =
      uR"(C:\Tools\probe.exe --child-role=report_arguments a;b "c && d" $(touch x) 'q' | "C:\dir with space\\" a\\\"b "")";
  ASSERT_EQ(run(line), 0u);
  const auto report = readReport();
  const std::vector<std::string> expected = {toUtf8(line), "a;b", "c && d", "$(touch", "x)", "'q'", "|",
                                             R"(C:\dir with space\)", R"(a\"b)", ""};
  EXPECT_EQ(report, expected);
  // A shell would have run "touch x" in the current folder, which the child shares because no
  // other was given.
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST_F(Process, ProgramStartedFromLinuxSeesItsArgumentsQuoted) {
  // This child is not started through CreateProcessW, so its Windows line has to be rebuilt from
  // separate arguments; only the one with a blank gets quotes.
  ASSERT_EQ(testsupport::runChild("report_arguments", {"two words", "plain"}), 0);
  const auto exe = platform::windowsPath(fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(readReport().at(0), toUtf8(exe) + " --child-role=report_arguments \"two words\" plain");
}

TEST_F(Process, FindsTheProgramAsWindowsDoes) {
  install(u"C:\\Windows\\System32\\sysprobe.exe");
  install(u"C:\\Program Files\\Spaced\\probe.exe");
  install(u"C:\\Program Files\\Spaced\\false.exe", "/bin/false");
  install(u"C:\\OnPath\\pathprobe.exe");
  // C:\Nowhere is not created here: a PATH folder without the program must not stop the search
  // before C:\OnPath.
  ASSERT_TRUE(SetEnvironmentVariableW(u"PATH", u"C:\\Nowhere;C:\\OnPath"));
  const std::vector<std::u16string> found = {
      u"C:\\Tools\\probe.exe",
      u"c:\\tools\\PROBE.EXE",                 // names ignore case
      u"C:\\Tools\\probe",                     // ".exe" is added to a name without extension
      u"sysprobe",                             // the system folder
      u"pathprobe.exe",                        // PATH
      u"\"C:\\Program Files\\Spaced\\probe.exe\"",
  };
  // Exit code 3 comes from the role, so it proves that the probe itself ran and got its arguments,
  // whichever way it was found.
  for (const auto& program : found) EXPECT_EQ(run(program + u" --child-role=exit_with 3"), 3u) << toUtf8(program);
  // Unquoted, the name is tried at each blank: "C:\Program.exe" first. The
  // child then reads "Files\..." as its first argument, as on Windows, so a
  // program that needs no arguments shows it ran: false exits with 1.
  EXPECT_EQ(run(u"C:\\Program Files\\Spaced\\false"), 1u);

  // The new file has no execute permission, so the lookup rejects it before anything is spawned.
  std::ofstream(*platform::hostPath(u"C:\\Tools\\text.exe")) << "not a program";
  // The first and third failures differ in the folder: C:\Tools exists, so only the file is
  // missing, while C:\NoFolder does not, which makes it a path error.
  const std::vector<std::pair<std::u16string, DWORD>> failures = {
      {u"C:\\Tools\\missing.exe", ERROR_FILE_NOT_FOUND},
      {u"nosuchprogram", ERROR_FILE_NOT_FOUND},
      {u"C:\\NoFolder\\probe.exe", ERROR_PATH_NOT_FOUND},
      {u"C:\\Tools\\text.exe", ERROR_BAD_EXE_FORMAT},
      {u"", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& [line, error] : failures) EXPECT_EQ(startError(line), error) << toUtf8(line);
}

TEST_F(Process, ApplicationNameIsTakenAsItStands) {
  // The command line is the child's to read; the program is the application name.
  auto pi = start(u"anything --child-role=report_arguments x", 0, nullptr, nullptr, u"C:\\Tools\\probe.exe");
  ASSERT_TRUE(pi);
  EXPECT_EQ(finish(*pi), 0u);
  // The line's first token still counts as the program name when it is split, so "anything" is not
  // among the arguments.
  EXPECT_EQ(readReport(), (std::vector<std::string>{"anything --child-role=report_arguments x", "x"}));
  // No ".exe" is added and no folder is searched.
  EXPECT_EQ(startError(u"probe --child-role=exit_with 0", u"C:\\Tools\\probe"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(startError(u"probe --child-role=exit_with 0", u"sysprobe.exe"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Process, StartsInTheGivenFolder) {
  fs::create_directories(*platform::hostPath(u"C:\\Work\\Here"));
  // The folder is given in lower case, yet the child must report the spelling under which it was
  // created.
  auto pi = start(u"C:\\Tools\\probe.exe --child-role=report_folder", 0, nullptr, u"c:\\work\\here");
  ASSERT_TRUE(pi);
  EXPECT_EQ(finish(*pi), 0u);
  EXPECT_EQ(readReport(), std::vector<std::string>{"C:\\Work\\Here"});

  DWORD error = 0;
  // The folder is checked before the spawn, so no child exists after this failure.
  EXPECT_FALSE(start(u"C:\\Tools\\probe.exe --child-role=report_folder", 0, nullptr, u"C:\\Missing", nullptr, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST_F(Process, EnvironmentBlockIsTheChildsWholeEnvironment) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"PARENT_ONLY", u"1"));
  // Each entry ends with a NUL, and the literal's own NUL after the last one forms the empty entry
  // that closes the block.
  const char16_t block[] = u"CHILD_VALUE=from block\0Other=2\0";
  auto pi = start(u"C:\\Tools\\probe.exe --child-role=report_variable child_value", CREATE_UNICODE_ENVIRONMENT,
                  const_cast<char16_t*>(block));
  ASSERT_TRUE(pi);
  EXPECT_EQ(finish(*pi), 0u);
  EXPECT_EQ(readReport(), std::vector<std::string>{"from block"});

  const char narrow[] = "CHILD_VALUE=narrow\0";
  // Without CREATE_UNICODE_ENVIRONMENT the block is read as bytes. PARENT_ONLY is set in this
  // process but not in the block, so finding it in the child would mean that the two had been
  // merged.
  pi = start(u"C:\\Tools\\probe.exe --child-role=report_variable PARENT_ONLY", 0, const_cast<char*>(narrow));
  ASSERT_TRUE(pi);
  EXPECT_EQ(finish(*pi), 0u);
  EXPECT_EQ(readReport(), std::vector<std::string>{"error " + std::to_string(ERROR_ENVVAR_NOT_FOUND)});
}

TEST_F(Process, CreationFlags) {
  auto detached = start(u"C:\\Tools\\probe.exe --child-role=report_session", DETACHED_PROCESS);
  ASSERT_TRUE(detached);
  EXPECT_EQ(finish(*detached), 0u);
  EXPECT_EQ(readReport(), std::vector<std::string>{"session leader"});

  // A new process group stays within the parent's session, unlike a detached start. The report
  // goes through a file, so it arrives although CREATE_NO_WINDOW sends standard output to
  // /dev/null.
  auto plain = start(u"C:\\Tools\\probe.exe --child-role=report_session", CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP);
  ASSERT_TRUE(plain);
  EXPECT_EQ(finish(*plain), 0u);
  EXPECT_EQ(readReport(), std::vector<std::string>{"in parent's session"});

  DWORD error = 0;
  EXPECT_FALSE(start(u"C:\\Tools\\probe.exe", DETACHED_PROCESS | CREATE_NEW_CONSOLE, nullptr, nullptr, nullptr, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Process, OnlyTheStandardDescriptorsReachTheChild) {
  // Even a descriptor that would survive exec stays in this process.
  const int inheritable = open("/dev/null", O_RDONLY);
  // The descriptor must lie above the three that are passed on, or its absence in the child would
  // prove nothing.
  ASSERT_GE(inheritable, 3);
  auto pi = start(u"C:\\Tools\\probe.exe --child-role=report_descriptors");
  close(inheritable);
  ASSERT_TRUE(pi);
  EXPECT_EQ(finish(*pi), 0u);
  EXPECT_EQ(readReport(), std::vector<std::string>{"0 1 2"});
}

TEST_F(Process, OpenProcessByIdAndItsAccessRights) {
  // A process this one started: its handles share what is known of it.
  auto pi = start(u"C:\\Tools\\probe.exe --child-role=linger");
  ASSERT_TRUE(pi);
  // This handle lacks PROCESS_TERMINATE. The refusal below comes from the handle's rights alone,
  // since pi->hProcess can end the same process.
  HANDLE opened = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pi->dwProcessId);
  ASSERT_NE(opened, nullptr);
  SetLastError(0);
  EXPECT_FALSE(TerminateProcess(opened, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(TerminateProcess(pi->hProcess, 9));
  EXPECT_EQ(WaitForSingleObject(opened, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(opened, &code));
  // The code given through one handle is visible through the other because OpenProcess finds the
  // child by pid and shares its state.
  EXPECT_EQ(code, 9u);
  CloseHandle(opened);
  finish(*pi);

  // A process started some other way: it can be waited for.
  testsupport::ChildProcess other("linger");
  // This process is not among those started by CreateProcessW, so the handle watches it through a
  // pidfd.
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(other.pid()));
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(GetExitCodeProcess(h, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  HANDLE sync = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(other.pid()));
  SetLastError(0);
  EXPECT_FALSE(GetExitCodeProcess(sync, &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  other.kill();
  other.wait();
  // The pidfd reports the end even after the process has been reaped. The exit code is not asked
  // for, as it is known only for processes started by CreateProcessW or ended by TerminateProcess.
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  CloseHandle(sync);
  CloseHandle(h);

  // Id 0 is refused before any lookup. The other lies above the highest pid Linux hands out, so
  // the kernel finds no such process, which is reported as the same error.
  for (DWORD pid : {0u, 0x3FFFFFF0u}) {
    SetLastError(0);
    EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, pid), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST_F(Process, BadHandlesAndArguments) {
  DWORD code = 0;
  SetLastError(0);
  EXPECT_FALSE(GetExitCodeProcess(reinterpret_cast<HANDLE>(0x4444), &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  auto pi = start(u"C:\\Tools\\probe.exe --child-role=exit_with 0");
  ASSERT_TRUE(pi);
  SetLastError(0);
  // Both handles share one process state, but the lookup goes by the object's type, so the thread
  // handle is refused.
  EXPECT_FALSE(GetExitCodeProcess(pi->hThread, &code));  // a thread is not a process
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  finish(*pi);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION out{};
  SetLastError(0);
  // With neither an application name nor a command line there is nothing to start.
  EXPECT_FALSE(CreateProcessW(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &out));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
