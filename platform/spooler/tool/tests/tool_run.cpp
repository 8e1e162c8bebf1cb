/*
 * Spawns a program with its standard output and error redirected into two pipes, reads both to
 * their end and then collects the exit code.
 */
#include "tool_run.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tooltest {

ToolRun runProgram(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so the program name is inserted first and args
  // must not change before the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  ToolRun run;
  // Reading ends only when no write end is open, which is why the parent closed its own copies
  // above.
  auto drain = [](int fd, std::string* into) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) into->append(buffer, n);
    ::close(fd);
  };
  // The program ends its output when it ends; standard error is read after
  // standard output, which it must not fill meanwhile.
  drain(out[0], &run.out);
  drain(err[0], &run.err);
  int status = 0;
  // A failed spawn or death by a signal leaves exitCode at -1.
  if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

}  // namespace tooltest
