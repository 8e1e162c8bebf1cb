/*
 * Runs a named role of the test program in a new process of the same executable. Registrars fill a
 * map from role name to function before main starts; the parent passes the name as the first
 * argument, and the child looks it up in its own map and runs the function. The parent gets the
 * exit status through ChildProcess.
 */
#include "support/child_process.h"
#include "support/temp_machine_root.h"

#include "support/temp_machine_root.h"


#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

extern char** environ;

namespace testsupport {
namespace {

constexpr const char* kRoleFlag = "--child-role=";

// A local static, built on first use, because registrars in other source files may run before this
// file's own statics are initialised.
std::map<std::string, ChildRoleFunction>& roles() {
  static std::map<std::string, ChildRoleFunction> instance;
  return instance;
}

int spawnSelf(const std::string& role, const std::vector<std::string>& args) {
  std::vector<std::string> argvStrings = {"/proc/self/exe", kRoleFlag + role};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argvStrings, so that vector must be complete before this loop and stay
  // unchanged until the spawn.
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) throw std::runtime_error("cannot find the test program");
  exe[n] = 0;
  pid_t pid = -1;
  if (posix_spawn(&pid, exe, nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start child role " + role);
  return pid;
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ChildRoleRegistrar::ChildRoleRegistrar(const char* name, ChildRoleFunction function) { roles()[name] = function; }

int runChild(const std::string& role, const std::vector<std::string>& args) {
  ChildProcess child(role, args);
  return child.wait();
}

ChildProcess::ChildProcess(const std::string& role, const std::vector<std::string>& args)
    : pid_(spawnSelf(role, args)) {}

// A status_ of -1 means the child has not been waited for; killing alone would leave a zombie.
ChildProcess::~ChildProcess() {
  if (status_ == -1) {
    kill();
    wait();
  }
}

int ChildProcess::wait() {
  // The child can be reaped only once, so later calls answer from the stored status.
  if (status_ != -1) return exitCodeOf(status_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
  return exitCodeOf(status_);
}

void ChildProcess::kill() {
  // Once the child is reaped, its pid may belong to another process.
  if (status_ == -1) ::kill(pid_, SIGKILL);
}

bool becomeUser(const std::string& user) {
  const passwd* account = getpwnam(user.c_str());
  // The user's process must get into the test's private machine root.
  std::error_code ec;
  std::filesystem::permissions(machineRootPath(), std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                               std::filesystem::perm_options::add, ec);
  // The group changes first: after setuid the process no longer has the right to change it.
  return account && setgid(account->pw_gid) == 0 && setuid(account->pw_uid) == 0;
}

bool runChildRoleFromCommandLine(int argc, char** argv, int* exitCode) {
  if (argc < 2 || std::strncmp(argv[1], kRoleFlag, std::strlen(kRoleFlag)) != 0) return false;
  const std::string role = argv[1] + std::strlen(kRoleFlag);
  auto it = roles().find(role);
  // An unknown role still counts as run, so that the child exits with 127 rather than running the
  // tests.
  if (it == roles().end()) {
    *exitCode = 127;
    return true;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  *exitCode = it->second(args);
  return true;
}

bool becomeOrdinaryUser() {
  constexpr uid_t kNobody = 65534;
  if (geteuid() != 0) return false;
  std::error_code error;
  std::filesystem::permissions(machineRootPath(),
                               std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                               std::filesystem::perm_options::add, error);
  return !error && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

}  // namespace testsupport
