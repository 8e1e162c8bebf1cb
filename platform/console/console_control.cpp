// SetConsoleCtrlHandler over SIGINT and SIGTERM. The signal handler only
// writes the signal number to a pipe; a thread of the stand-in reads it and
// runs the console handlers on a new thread, where they may block and take
// locks as Windows allows them to.
#include <consoleapi.h>
#include <errhandlingapi.h>
#include <winerror.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct ConsoleState {
  std::mutex mutex;
  std::vector<PHANDLER_ROUTINE> handlers;  // in the order they were added
  bool ignoreCtrlC = false;
  bool installed = false;
  int pipe[2] = {-1, -1};
};

ConsoleState& state() {
  static auto* instance = new ConsoleState;  // lives until the process ends
  return *instance;
}

void onSignal(int signal) {
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t written = ::write(state().pipe[1], &number, 1);
}

// Ends the process as the signal would have ended it without a handler.
[[noreturn]] void endBySignal(int signal) {
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  ::_exit(128 + signal);
}

void runHandlers(int signal) {
  const DWORD event = signal == SIGINT ? CTRL_C_EVENT : CTRL_CLOSE_EVENT;
  std::vector<PHANDLER_ROUTINE> handlers;
  bool ignore;
  {
    std::lock_guard lock(state().mutex);
    handlers = state().handlers;
    ignore = state().ignoreCtrlC;
  }
  if (event == CTRL_C_EVENT && ignore) return;
  bool handled = false;
  for (auto it = handlers.rbegin(); it != handlers.rend() && !handled; ++it) handled = (*it)(event) != FALSE;
  if (event == CTRL_CLOSE_EVENT || !handled) endBySignal(signal);
}

void dispatchLoop() {
  for (;;) {
    unsigned char number = 0;
    const ssize_t got = ::read(state().pipe[0], &number, 1);
    if (got == 1) {
      std::thread(runHandlers, static_cast<int>(number)).detach();
    } else if (got == 0) {
      return;
    }
  }
}

// Called with the state's lock held.
bool installOnce() {
  ConsoleState& s = state();
  if (s.installed) return true;
  if (::pipe(s.pipe) != 0) return false;
  std::thread(dispatchLoop).detach();
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  s.installed = true;
  return true;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL bAdd) {
  ConsoleState& s = state();
  std::lock_guard lock(s.mutex);
  if (!HandlerRoutine) {
    s.ignoreCtrlC = bAdd != FALSE;
  } else if (bAdd) {
    s.handlers.push_back(HandlerRoutine);
  } else {
    auto it = std::find(s.handlers.rbegin(), s.handlers.rend(), HandlerRoutine);
    if (it == s.handlers.rend()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    s.handlers.erase(std::next(it).base());
    return TRUE;
  }
  if (!installOnce()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}
