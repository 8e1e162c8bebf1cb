// prnadmin.exe run as scripts run it, against a spooler process of its own.
#include <gtest/gtest.h>
#include <winerror.h>
#include <winspool.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/platform_process.h"

extern char** environ;

namespace {

struct ToolRun {
  int exitCode = -1;
  std::string out, err;
};

// Runs the tool directly (no shell) and collects its output.
ToolRun prnadmin(std::vector<std::string> args) {
  args.insert(args.begin(), PRNADMIN_PATH);
  std::vector<char*> argv;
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
  auto drain = [](int fd, std::string* into) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) into->append(buffer, n);
    ::close(fd);
  };
  drain(out[0], &run.out);
  drain(err[0], &run.err);
  int status = 0;
  if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

TEST(PrnAdmin, AddsListsAndDeletesPrintersThroughTheSpooler) {
  testsupport::SpoolerProcess spooler;
  ASSERT_EQ(prnadmin({"printer", "add", "Front Desk", "Generic Text", "LPT1:", "by the door"}).exitCode, 0);
  ASSERT_EQ(prnadmin({"printer", "add", "Back Office", "Generic Text", "FILE:"}).exitCode, 0);
  const ToolRun list = prnadmin({"printer", "list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("Front Desk\tLPT1:\tGeneric Text\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("Back Office\tFILE:\tGeneric Text\n"), std::string::npos) << list.out;

  // What the tool did is what every other process sees.
  HANDLE printer = nullptr;
  WCHAR name[] = u"Front Desk";
  ASSERT_TRUE(OpenPrinterW(name, &printer, nullptr));
  ClosePrinter(printer);

  ASSERT_EQ(prnadmin({"printer", "delete", "Front Desk"}).exitCode, 0);
  EXPECT_FALSE(OpenPrinterW(name, &printer, nullptr));
  EXPECT_EQ(prnadmin({"printer", "list"}).out, "Back Office\tFILE:\tGeneric Text\n");
}

TEST(PrnAdmin, ReportsTheSpoolersErrorAndRefusesUnknownCommandLines) {
  testsupport::SpoolerProcess spooler;
  ASSERT_EQ(prnadmin({"printer", "add", "Twice", "Generic Text", "FILE:"}).exitCode, 0);
  const ToolRun again = prnadmin({"printer", "add", "Twice", "Generic Text", "FILE:"});
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_NE(again.err.find("error " + std::to_string(ERROR_PRINTER_ALREADY_EXISTS)), std::string::npos) << again.err;
  const ToolRun missing = prnadmin({"printer", "delete", "Nobody Here"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("error " + std::to_string(ERROR_INVALID_PRINTER_NAME)), std::string::npos) << missing.err;

  for (const auto& line : std::vector<std::vector<std::string>>{
           {}, {"printer"}, {"printer", "add", "OnlyName"}, {"scanner", "list"}, {"printer", "list", "extra"}}) {
    const ToolRun run = prnadmin(line);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("usage:"), std::string::npos);
  }
}

}  // namespace
