/*
 * Runs child processes that register a console handler, sends them SIGINT or SIGTERM, and checks
 * the exit code and the events the handler recorded. Parent and child meet through two files under
 * the machine root: the child writes "ready" once its handler is in place, and the handler appends
 * to "events".
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/child_process.h"
#include "support/wait.h"

namespace {

std::filesystem::path rootFile(const char* name) {
  return std::filesystem::path(std::getenv("STANDIN_MACHINE_ROOT")) / name;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

HANDLE g_handled = nullptr;
BOOL g_answer = FALSE;

BOOL recordEvent(DWORD event) {
  // The temporary stream closes at the end of its statement, so the event is in the file before
  // SetEvent lets the waiting main thread exit.
  std::ofstream(rootFile("events"), std::ios::app) << event << ';';
  SetEvent(g_handled);
  return g_answer;
}

// Records each console event; with the answer TRUE the process goes on
// until its first event has been handled, then exits with 5.
TEST_CHILD_ROLE(consoleListener) {
  g_answer = args.at(0) == "take" ? TRUE : FALSE;
  // Created before the handler is registered, since the handler signals it from another thread.
  g_handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!SetConsoleCtrlHandler(recordEvent, TRUE)) return 1;
  std::ofstream(rootFile("ready")) << "ready";
  WaitForSingleObject(g_handled, INFINITE);
  for (;;) Sleep(INFINITE);  // ended by the event, or by main below
}

TEST_CHILD_ROLE(continueAfterCtrlC) {
  g_answer = TRUE;
  g_handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!SetConsoleCtrlHandler(recordEvent, TRUE)) return 1;
  std::ofstream(rootFile("ready")) << "ready";
  WaitForSingleObject(g_handled, INFINITE);
  return 5;
}

struct SignalCase {
  const char* role;
  const char* answer;
  int signal;
  int exitCode;
  const char* events;
};

TEST(ConsoleControl, SignalsBecomeConsoleEventsForTheHandlers) {
  const SignalCase cases[] = {
      {"continueAfterCtrlC", "take", SIGINT, 5, "0;"},         // taken: the process goes on
      {"consoleListener", "pass", SIGINT, 128 + SIGINT, "0;"},  // not taken: the default ends it
      {"consoleListener", "take", SIGTERM, 128 + SIGTERM, "2;"},  // close: ends after the handler
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.role) + " " + c.answer + " " + std::to_string(c.signal));
    // A ready file left by the previous case would let the signal go out before this child has its
    // handler, and old events would be appended to.
    std::filesystem::remove(rootFile("ready"));
    std::filesystem::remove(rootFile("events"));
    testsupport::ChildProcess child(c.role, {c.answer});
    ASSERT_TRUE(testsupport::eventually([] { return std::filesystem::exists(rootFile("ready")); }));
    ::kill(child.pid(), c.signal);
    EXPECT_EQ(child.wait(), c.exitCode);
    EXPECT_EQ(readFile(rootFile("events")), c.events);
  }
}

TEST(ConsoleControl, RemovingAHandlerThatWasNotAddedFails) {
  EXPECT_FALSE(SetConsoleCtrlHandler(recordEvent, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // One add is undone by one removal, so the second removal finds nothing and fails again.
  EXPECT_TRUE(SetConsoleCtrlHandler(recordEvent, TRUE));
  EXPECT_TRUE(SetConsoleCtrlHandler(recordEvent, FALSE));
  EXPECT_FALSE(SetConsoleCtrlHandler(recordEvent, FALSE));
}

}  // namespace
