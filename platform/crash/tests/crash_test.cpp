// Faults in a child process reach the unhandled-exception filter, which
// writes a dump of the fault and ends the process.
#include <dbghelp.h>
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <handleapi.h>
#include <platform/machine_root.h>
#include <platform/stream.h>
#include <processthreadsapi_process.h>
#include <winerror.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"

namespace {

// The dump file: a stream over a descriptor, as a file handle is.
class DescriptorStream : public platform::Stream {
 public:
  // Takes ownership of the descriptor: the destructor closes it, so whoever opened it must not
  // close it as well.
  explicit DescriptorStream(int fd) : fd_(fd) {}
  ~DescriptorStream() override { close(fd_); }
  bool read(void*, DWORD, DWORD*) override { return false; }
  bool write(const void* data, DWORD size, DWORD* written) override {
    // Success needs the whole size. A short write of 3 bytes out of 10 reports 3 but returns
    // false, and a failed one reports 0 rather than -1.
    const auto n = ::write(fd_, data, size);
    *written = n < 0 ? 0 : static_cast<DWORD>(n);
    return n == static_cast<ssize_t>(size);
  }

 private:
  int fd_;
};

// The child writes here and the parent test reads it back, so both processes must resolve the same
// machine root.
std::string dumpPath() { return (platform::machineRoot() / "dump.txt").string(); }

// Runs inside the faulting process and gives no verdict, because ExitProcess ends it first. The
// exit code carries the outcome to the parent: 1 when the dump was written, 2 when it was not.
LONG writeDumpAndExit(PEXCEPTION_POINTERS pointers) {
  HANDLE file = platform::insertHandle(
      std::make_shared<DescriptorStream>(open(dumpPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)));
  // The thread id is that of the thread running the filter. FALSE says the exception pointers are
  // valid in this process's own address space.
  MINIDUMP_EXCEPTION_INFORMATION info{static_cast<DWORD>(gettid()), pointers, FALSE};
  const BOOL written = MiniDumpWriteDump(reinterpret_cast<HANDLE>(-1), static_cast<DWORD>(getpid()), file,
                                         MiniDumpNormal, &info, nullptr, nullptr);
  CloseHandle(file);
  ExitProcess(written ? 1 : 2);
}

LONG continueSearch(PEXCEPTION_POINTERS) { return EXCEPTION_CONTINUE_SEARCH; }
LONG executeHandler(PEXCEPTION_POINTERS) { return EXCEPTION_EXECUTE_HANDLER; }

}  // namespace

namespace crashtest {

// Named and exported, so that the dump's stack names it. The faults here
// are deliberate: the undefined-behaviour checks let them happen.
__attribute__((noinline, no_sanitize("undefined"))) void crashingFunction(int* pointer) {
  // The pointer itself is volatile too, so the compiler must reread it and cannot use the
  // knowledge that it is null to drop the store.
  volatile int* volatile target = pointer;  // a store the compiler must make
  *target = 1;
}

// A C++ exception nobody catches ends in std::terminate.
__attribute__((noinline)) void throwUncaught() { throw std::runtime_error("nobody catches this"); }

}  // namespace crashtest

namespace {

// An unknown kind matches nothing and returns, so the child role ends with 0, which the tests
// never expect.
__attribute__((no_sanitize("undefined"))) void fault(const std::string& kind) {
  if (kind == "null") crashtest::crashingFunction(nullptr);
  if (kind == "divide") {
    // Volatile operands keep the division for run time; with plain constants the compiler could
    // fold or discard it.
    volatile int zero = 0, seven = 7;
    volatile int result = seven / zero;
    (void)result;
  }
  if (kind == "abort") std::abort();
  if (kind == "trap") __builtin_trap();
  // Thrown on a thread of its own, the exception has no caller that could catch it, so leaving the
  // thread function calls std::terminate.
  if (kind == "terminate") std::thread(crashtest::throwUncaught).join();
}

}  // namespace

TEST_CHILD_ROLE(crash_with_dump) {
  SetUnhandledExceptionFilter(writeDumpAndExit);
  fault(args.at(0));
  return 0;
}

TEST_CHILD_ROLE(crash_continue_search) {
  SetUnhandledExceptionFilter(continueSearch);
  fault("null");
  return 0;
}

TEST_CHILD_ROLE(crash_execute_handler) {
  SetUnhandledExceptionFilter(executeHandler);
  fault("null");
  return 0;
}

namespace {

// A missing dump file gives an empty string, so the searches in the tests fail instead of the
// read.
std::string readDump() {
  std::ifstream in(dumpPath());
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(Crash, EachFaultReachesTheFilterWithItsException) {
  struct Case {
    const char* kind;
    const char* exception;
    const char* signal;
  };
  // The last row differs from "abort": an uncaught C++ exception must be reported under its own
  // code and without a signal, although std::terminate aborts by default.
  const Case cases[] = {
      {"null", "Exception: 0xc0000005", "Signal: 11 (SIGSEGV)"},
      {"divide", "Exception: 0xc0000094", "Signal: 8 (SIGFPE)"},
      {"abort", "Exception: 0x40000015", "Signal: 6 (SIGABRT)"},
      {"trap", "Exception: 0xc000001d", "Signal: 4 (SIGILL)"},
      {"terminate", "Exception: 0xe06d7363", "Signal: 0 (none)"},
  };
  for (const auto& c : cases) {
    // Removes the dump of the previous case, so that a stale file cannot satisfy the searches
    // below.
    std::remove(dumpPath().c_str());
    EXPECT_EQ(testsupport::runChild("crash_with_dump", {c.kind}), 1) << c.kind;
    const auto dump = readDump();
    EXPECT_NE(dump.find(c.exception), std::string::npos) << c.kind << "\n" << dump;
    EXPECT_NE(dump.find(c.signal), std::string::npos) << c.kind << "\n" << dump;
  }
}

TEST(Crash, DumpOfANullDereferenceNamesTheAddressAndTheFunction) {
  ASSERT_EQ(testsupport::runChild("crash_with_dump", {"null"}), 1);
  const auto dump = readDump();
  EXPECT_NE(dump.find("Fault address: 0x0000000000000000\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("platform_crash_tests!crashtest::crashingFunction(int*) +0x"), std::string::npos) << dump;
  // With a start position of 0, rfind tries only the beginning of the text, so this checks a
  // prefix.
  EXPECT_EQ(dump.rfind("Crash dump\nProcess: ", 0), 0u) << dump;
}

TEST(Crash, FilterVerdictDecidesHowTheProcessEnds) {
  // SIGSEGV is 11, so the expected status is 139.
  EXPECT_EQ(testsupport::runChild("crash_continue_search"), 128 + SIGSEGV);  // as without a filter
  // An exit status keeps only the low byte of the exception code: 0xC0000005 becomes 5.
  EXPECT_EQ(testsupport::runChild("crash_execute_handler"), static_cast<int>(EXCEPTION_ACCESS_VIOLATION & 0xFF));
}

// The first expectation needs a process in which no filter is set; the crash roles set theirs in
// children. The last call clears the filter again for the tests that follow.
TEST(Crash, SetUnhandledExceptionFilterReturnsThePreviousOne) {
  EXPECT_EQ(SetUnhandledExceptionFilter(continueSearch), nullptr);
  EXPECT_EQ(SetUnhandledExceptionFilter(executeHandler), &continueSearch);
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), &executeHandler);
}

TEST(Crash, DumpOutsideAFaultHasTheCallersStackAndRefusesOtherProcesses) {
  const int fd = open(dumpPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  HANDLE file = platform::insertHandle(std::make_shared<DescriptorStream>(fd));
  EXPECT_TRUE(MiniDumpWriteDump(nullptr, static_cast<DWORD>(getpid()), file, MiniDumpWithFullMemory, nullptr, nullptr,
                                nullptr));
  SetLastError(0);
  // The parent is a real process but not this one, so the refusal is about the process and not
  // about a bad id.
  EXPECT_FALSE(MiniDumpWriteDump(nullptr, static_cast<DWORD>(getppid()), file, MiniDumpNormal, nullptr, nullptr,
                                 nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  CloseHandle(file);
  const auto dump = readDump();
  EXPECT_NE(dump.find("Dump type: 0x00000002\n"), std::string::npos) << dump;
  // No exception information was passed, so the dump must have a stack but no exception section.
  // It is read after both calls, which also shows that the refused one left the first dump in
  // place.
  EXPECT_EQ(dump.find("Exception:"), std::string::npos) << dump;
  EXPECT_NE(dump.find("#0 0x"), std::string::npos) << dump;

  SetLastError(0);
  EXPECT_FALSE(MiniDumpWriteDump(nullptr, static_cast<DWORD>(getpid()), reinterpret_cast<HANDLE>(0x4444),
                                 MiniDumpNormal, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
