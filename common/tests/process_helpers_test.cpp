#include "common/process_helpers.h"

#include <platform/machine_root.h>
#include <platform/paths.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/child_process.h"
#include "support/wait.h"

namespace {

std::filesystem::path inRoot(const std::string& name) { return platform::machineRoot() / name; }

std::vector<std::string> linesOf(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits for a file that another process writes.
bool appears(const std::filesystem::path& file) {
  return testsupport::eventually([&] { return std::filesystem::exists(file); });
}

// This test program installed as C:\Tools\probe.exe, as a deliverable is
// built as X.exe, and its command line for a child role.
std::u16string self(const char16_t* role) {
  const auto host = *platform::hostPath(u"C:\\Tools\\probe.exe");
  if (!std::filesystem::exists(host)) {
    std::filesystem::create_directories(host.parent_path());
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), host);
  }
  return std::u16string(u"C:\\Tools\\probe.exe --child-role=") + role;
}

}  // namespace

TEST_CHILD_ROLE(exit_with) { return std::stoi(args.at(0)); }

// Writes the arguments after the file name into that file under the root,
// one a line, and writes the file only when done.
TEST_CHILD_ROLE(record_arguments) {
  const auto file = inRoot(args.at(0));
  {
    std::ofstream out(inRoot(args.at(0) + ".part"));
    for (size_t i = 1; i < args.size(); ++i) out << args[i] << "\n";
  }
  std::filesystem::rename(inRoot(args.at(0) + ".part"), file);
  return 0;
}

// Runs until the test releases it, or its machine root is gone with the
// test; says that it ended by a file beside the release.
TEST_CHILD_ROLE(run_until_released) {
  while (!std::filesystem::exists(inRoot(args.at(0))) && std::filesystem::exists(platform::machineRoot()))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ofstream(inRoot(args.at(0) + ".ended")) << "";
  return 0;
}

TEST_CHILD_ROLE(relaunch_self) {
  relaunchDetachedWithWait({u"--child-role=record_arguments", u"relaunched.txt", u"two words", u"a;b",
                            u"say \"hi\"", u"C:\\dir\\", u""});
  return 0;
}

namespace {

TEST(RunAndPoll, GivesTheExitCodeOfTheProgram) {
  for (int code : {0, 7, 42}) {
    const std::u16string line = self(u"exit_with ") + std::u16string(1, u'0' + code / 10) + char16_t(u'0' + code % 10);
    EXPECT_EQ(runAndPoll(line, 100, 10), static_cast<DWORD>(code));
  }
}

TEST(RunAndPoll, RunsNoShell) {
  // Shell syntax stays inside the arguments.
  EXPECT_EQ(runAndPoll(self(u"record_arguments args.txt \"a;b\" c;d $(id) `id` |x"), 100, 10), 0u);
  EXPECT_EQ(linesOf(inRoot("args.txt")), (std::vector<std::string>{"a;b", "c;d", "$(id)", "`id`", "|x"}));
}

TEST(RunAndPoll, StillActiveWhenTheRoundsRunOut) {
  // Zero rounds still read and wait once.
  EXPECT_EQ(runAndPoll(self(u"run_until_released released-1"), 0, 10), static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(runAndPoll(self(u"run_until_released released-2"), 3, 10), static_cast<DWORD>(STILL_ACTIVE));
  // Released, and waited for: a child that had not yet started when the
  // test ended would find no machine root, make a new one and wait for ever.
  for (const char* name : {"released-1", "released-2"}) {
    std::ofstream(inRoot(name)) << "";
    EXPECT_TRUE(appears(inRoot(std::string(name) + ".ended")));
  }
}

TEST(RunAndPoll, OneWhenNothingCouldBeStarted) {
  EXPECT_EQ(runAndPoll(u"C:\\no\\such\\program.exe", 5, 10), 1u);
  const std::u16string tooLong = self(u"exit_with 0 ") + std::u16string(kMaxPolledCommandLine, u'x');
  EXPECT_EQ(runAndPoll(tooLong.substr(0, kMaxPolledCommandLine + 1), 5, 10), 1u);
}

TEST(QuoteCommandLineArgument, ReadsBackAsTheSameArgument) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"plain", u"plain"},
      {u"", u"\"\""},
      {u"two words", u"\"two words\""},
      {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
      {u"C:\\dir\\", u"C:\\dir\\"},
      {u"C:\\my dir\\", u"\"C:\\my dir\\\\\""},
      {u"a\\\\\"b", u"\"a\\\\\\\\\\\"b\""},
  };
  for (const auto& [argument, quoted] : cases) EXPECT_EQ(quoteCommandLineArgument(argument), quoted);
}

TEST(RelaunchDetachedWithWait, TheCopyGetsTheSameArgumentsAndWait) {
  ASSERT_EQ(testsupport::runChild("relaunch_self"), 0);
  ASSERT_TRUE(appears(inRoot("relaunched.txt")));
  EXPECT_EQ(linesOf(inRoot("relaunched.txt")),
            (std::vector<std::string>{"two words", "a;b", "say \"hi\"", "C:\\dir\\", "", "-wait"}));
}

}  // namespace
