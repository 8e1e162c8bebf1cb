/*
 * Checks the stack traces that go into log lines: where they begin, how frames without a symbol
 * look, how far the walk goes, and what happens when dbghelp.dll cannot be bound. Helper functions
 * build call chains of known shape, some exported and one not, and the tests read the resulting
 * text line by line. The chains count only while each helper has a real frame of its own, hence
 * the noinline attributes and the empty asm statements after calls.
 */
#include "common/stack_trace.h"

#include "common/event_log.h"

#include <gtest/gtest.h>
#include <platform/machine_root.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <atomic>

// Exported (the test program exports its symbols) and kept out of line, so
// that their frames are named.
namespace stacktrace_test {

// Its own frame does not show in the output: the first one listed is that of its caller,
// logsWithTrace.
__attribute__((noinline)) void logger(std::ostream& out) {
  velmora::logging::formatLogLine(out, "Source", velmora::logging::LogPipeSeparator | velmora::logging::LogStackTrace,
                                  "f.cpp", 1, "g", {"context"}, "message");
  asm volatile("");  // no tail call
}

__attribute__((noinline)) std::string logsWithTrace() {
  std::ostringstream out;
  logger(out);
  return out.str();
}

// Each level adds one frame, and the trace is taken at the bottom. The count travels back up
// through a local variable and the asm statement, which keeps the recursion from becoming a loop.
__attribute__((noinline)) size_t framesAtDepth(int depth) {
  const size_t frames = depth == 0 ? velmora::logging::StackTrace().frames().size() : framesAtDepth(depth - 1);
  asm volatile("");
  return frames;
}

}  // namespace stacktrace_test

namespace {

namespace fs = std::filesystem;
using velmora::logging::DbgHelp;
using velmora::logging::StackTrace;

// A final line break adds no entry of its own, so an empty last entry means that the text ended
// with two line breaks.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Not exported: the library finds its module but no symbol for it.
__attribute__((noinline)) std::string unnamedCaller() {
  // The nested calls put further unexported frames at the top, so that the first frame kept still
  // has no symbol after the newest ones are dropped.
  struct Inner {
    __attribute__((noinline)) static std::string second() { return third(); }
    __attribute__((noinline)) static std::string third() { return velmora::logging::stackDumpText(StackTrace()); }
  };
  std::string text = Inner::second();
  asm volatile("");
  return text;
}

TEST(StackTrace, ALoggedTraceBeginsAtTheFunctionThatLogged) {
  const auto lines = linesOf(stacktrace_test::logsWithTrace());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Source|message|[context]");
  const std::regex frame("[0-9a-f]{8,}: .*common_stack_trace_tests! (.*)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[1], match, frame)) << lines[1];
  // The abi:cxx11 mark is part of the symbol name GCC gives a function returning std::string. The
  // offset depends on the build, so any number is accepted.
  EXPECT_TRUE(std::regex_match(match[1].str(), std::regex(R"(stacktrace_test::logsWithTrace\[abi:cxx11\]\(\) \+ \d+ bytes)")))
      << match[1];
  EXPECT_EQ(lines.back(), "");  // the line break that ends the log line
}

// Traces that come and go on several threads at once share, end and
// recreate the one library instance without losing a symbol.
TEST(StackTrace, ThreadsTracingAtOnceEachGetTheirWholeTrace) {
  std::atomic<int> unnamed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        const auto lines = linesOf(stacktrace_test::logsWithTrace());
        // The threads only count failures, and the total is checked once all have been joined. The
        // size is tested first because lines[1] may not exist.
        if (lines.size() < 2 || lines[1].find("logsWithTrace") == std::string::npos) ++unnamed;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(unnamed, 0);
}

TEST(StackTrace, FramesWithoutSymbolsSayWhy) {
  const auto lines = linesOf(unnamedCaller());
  ASSERT_FALSE(lines.empty());
  // Error 487 is ERROR_INVALID_ADDRESS. The module is still named, so only the symbol part is
  // replaced by the reason.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"([0-9a-f]{8,}: .*common_stack_trace_tests! <no symbol> \(GetLastError = 487\))")))
      << lines[0];
}

TEST(StackTrace, WalksAtMost127StepsOfWhichThreeAreNotKept) {
  // Depth 200 is well past the limit, so 127 - 3 = 124 frames remain. Depths 10 and 11 stay below
  // it and must differ by exactly one.
  EXPECT_EQ(stacktrace_test::framesAtDepth(200), 124u);
  EXPECT_EQ(stacktrace_test::framesAtDepth(10) + 1, stacktrace_test::framesAtDepth(11));
}

TEST(DbgHelp, ALibraryThatCannotBeBoundIsReportedAndTriedAgainLater) {
  const fs::path system = platform::machineRoot() / "drive_c" / "Windows" / "System32";
  fs::create_directories(system);
  const fs::path library = system / "dbghelp.dll";
  // Each case puts a different file in place of the library: one that is no module at all, and one
  // that loads but lacks a function.
  struct Case {
    std::function<void()> place;
    std::string message;
    DWORD error;
  } cases[] = {
      {[&] { std::ofstream(library) << "not a module"; }, "DbgHelp: Failed to load dbgHelp.dll", ERROR_BAD_EXE_FORMAT},
      {[&] { fs::copy_file(DOWNLEVEL_LIBRARY, library, fs::copy_options::overwrite_existing); },
       "Function not found in dbghelp.dll: SymGetModuleInfo64", ERROR_PROC_NOT_FOUND},
  };
  for (const auto& c : cases) {
    fs::remove(library);
    c.place();
    try {
      DbgHelp::instance();
      ADD_FAILURE() << c.message;
    } catch (const DbgHelp::StackDumpException& e) {
      EXPECT_EQ(e.file, "stack_trace.cpp");
      // Only the sign is checked, because the number moves with each edit of that source file.
      EXPECT_GT(e.line, 0);
      EXPECT_EQ(e.message, c.message);
      EXPECT_EQ(e.lastError, c.error);
      testing::internal::CaptureStderr();
      // Taking a trace catches the exception, reports it on stderr and stays empty, so logging
      // goes on without a trace. The expected text reuses e.line because this second attempt fails
      // at the same place.
      const StackTrace trace;
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                "Failed to initialize dbgHelp! stack_trace.cpp(" + std::to_string(e.line) + "): " + c.message +
                    ", GetLastError == " + std::to_string(c.error) + "\n");
      EXPECT_TRUE(trace.frames().empty());
      EXPECT_EQ(velmora::logging::stackDumpText(trace), "");
    }
  }
  // With the planted file gone the library binds again, which shows that a failure is not
  // remembered. It also keeps the bad file away from tests that run later.
  fs::remove(library);
  EXPECT_NE(DbgHelp::instance(), nullptr);
}

}  // namespace
