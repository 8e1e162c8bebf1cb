/*
 * Starts a program with its standard output on a pipe and lets a test wait for text in it. A
 * reader thread gathers the output under the mutex and signals each change, while the test's
 * thread waits for text, stops the program or waits for its exit.
 */
#include "support/foreground_program.h"

#include "support/wait.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

ForegroundProgram::ForegroundProgram(const std::string& program, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on standard output lacks the close-on-exec flag, so it alone stays open in the
  // program.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // With this copy left open, the reader would never see the end of the output.
  close(fds[1]);
  reader_ = std::thread([this, fd = fds[0]] { collect(fd); });
}

ForegroundProgram::~ForegroundProgram() {
  if (pid_ > 0) stopWith(SIGKILL);
  if (reader_.joinable()) reader_.join();
}

void ForegroundProgram::collect(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // Locked only after the read, which may block for long, so that callers can get at the output
    // meanwhile.
    std::lock_guard lock(mutex_);
    if (n <= 0) {
      ended_ = true;
      changed_.notify_all();
      break;
    }
    output_.append(buffer, static_cast<size_t>(n));
    changed_.notify_all();
  }
  close(fd);
}

bool ForegroundProgram::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The wait also ends when the output does, so the text is looked for once more.
  return changed_.wait_for(lock, timeout, [&] { return ended_ || output_.find(text) != std::string::npos; }) &&
         output_.find(text) != std::string::npos;
}

std::string ForegroundProgram::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

int ForegroundProgram::stopWith(int signal) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<int> ForegroundProgram::waitForExit() {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  // On giving up, pid_ stays set and the destructor still kills the program.
  if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return std::nullopt;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport
