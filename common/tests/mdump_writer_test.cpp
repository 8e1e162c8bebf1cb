// The crash-dump writer in processes that really crash.
#include "common/mdump.h"

#include "common/event_log.h"
#include "common/string_helpers.h"

#include <platform/eventlog_reader.h>
#include <platform/paths.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "event_log_reader.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;

// The crashing children report under this source and the test process reads it back, so both sides
// must use the same name.
constexpr const char16_t* kSource = u"CrashTestSource";

// The dumper as the service installs it, with the maximum count of the
// argument; then a null pointer is written through.
__attribute__((no_sanitize("undefined"))) int crashWithDumper(int maximumDumpCount, double minimumFreePercent = 0.0) {
  // The maximum count limits the counter in the file name: 1 allows just "(1)", while 2 lets a
  // crash fall back to "(2)".
  MiniDumper dumper(kSource, u"crasher.exe", u"1.2.3.4", 0, minimumFreePercent, maximumDumpCount, &reportToEventLog);
  volatile int* volatile nowhere = nullptr;  // a store the compiler must make
  *nowhere = 1;
  // Reached only if the store did not crash; the child then ends with 0, and the tests that expect
  // 1 fail.
  return 0;
}

fs::path hostFolder(const std::u16string& windowsFolder) { return *platform::hostPath(windowsFolder); }

// Sorted because directory_iterator gives no fixed order; a missing folder yields an empty list.
std::vector<fs::path> dumpsIn(const fs::path& folder) {
  std::vector<fs::path> dumps;
  if (fs::exists(folder))
    for (const auto& entry : fs::directory_iterator(folder)) dumps.push_back(entry.path());
  std::sort(dumps.begin(), dumps.end());
  return dumps;
}

std::vector<std::u16string> reports() {
  std::vector<std::u16string> texts;
  for (const auto& event : eventlogtest::eventsOf(kSource)) texts.push_back(event.text);
  return texts;
}

// The private folder as the writer names it, learnt in the test process,
// which runs as the same user as its children.
std::u16string privateFolder() {
  // Building a dumper settles the folder that the static dumpFolder() then returns.
  MiniDumper settingsOnly(kSource, u"crasher.exe", u"1.2.3.4", 0, nullptr);
  // Puts default crash handling back, so a crash of the test process itself does not go through
  // the dumper and add a dump or report.
  SetUnhandledExceptionFilter(nullptr);
  return MiniDumper::dumpFolder();
}

// Takes counter 1 of this second and of the next two, as a crash a moment
// earlier would have.
void occupyCounterOne(const std::u16string& folder) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  FILETIME time{};
  SystemTimeToFileTime(&now, &time);
  // The child starts a little later than this call, so one second would not be enough: called at
  // 09:05:01, this takes the names for :01, :02 and :03.
  for (int second = 0; second < 3; ++second) {
    ULARGE_INTEGER ticks{};
    ticks.LowPart = time.dwLowDateTime, ticks.HighPart = time.dwHighDateTime;
    // FILETIME counts units of 100 ns, so 10000000 make a second; adding to the 64-bit value
    // carries from the low half into the high one.
    ticks.QuadPart += 10000000ull * second;
    FILETIME later{ticks.LowPart, ticks.HighPart};
    SYSTEMTIME at{};
    FileTimeToSystemTime(&later, &at);
    // The name comes from the writer's own dumpFileName, so it collides exactly with the one the
    // child will try.
    std::ofstream(*platform::hostPath(mdump::dumpFileName(folder, u"crasher.exe", u"1.2.3.4", at, 1))) << "earlier";
  }
}

}  // namespace

TEST_CHILD_ROLE(crash_with_dumper) { return crashWithDumper(std::stoi(args.at(0))); }
// More than 100 % can never be free, so the space check fails on any drive.
TEST_CHILD_ROLE(crash_without_room) { return crashWithDumper(1, 100.1); }
// Exit codes tell the outcomes apart: 0 for the expected text, 2 for another text and 3 when
// nothing was thrown. The constructor throws a plain string, so a handler for std::exception would
// miss it.
TEST_CHILD_ROLE(empty_source) {
  try {
    MiniDumper dumper(u"", u"a.exe", u"", 0, nullptr);
  } catch (const char* text) {
    return std::string(text) == "MiniDumper::MiniDumper eventLogSource was empty" ? 0 : 2;
  }
  return 3;
}

namespace {

// Each test starts with no dump and no report, whatever the tests before it
// in the same program left.
class CrashDumps : public ::testing::Test {
 protected:
  // The folder itself goes too, so a test that places files calls privateFolder() again first,
  // which has to bring the folder back, as ofstream creates none.
  void SetUp() override {
    fs::remove_all(hostFolder(privateFolder()));
    fs::remove(platform::eventLogFile(kSource));
  }
};

TEST_F(CrashDumps, ANullDereferenceLeavesOnePrivateDumpAReportAndExitCodeOne) {
  ASSERT_EQ(testsupport::runChild("crash_with_dumper", {"1"}), 1);
  const std::u16string folder = privateFolder();
  // rfind at position 0 tests for a prefix. The SID in it is the local system account's, so the
  // test must run as the user mapped to it.
  ASSERT_EQ(folder.rfind(u"C:\\Windows\\Temp\\CrashDumps-S-1-5-18\\", 0), 0u) << wideToUtf8(folder);
  const auto dumps = dumpsIn(hostFolder(folder));
  ASSERT_EQ(dumps.size(), 1u) << (reports().empty() ? "no report" : wideToUtf8(reports()[0]));
  const std::string name = dumps[0].filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(crasher\.exe\(1\.2\.3\.4\)\(\d{4}-\d\d-\d\d\)\(\d\d\.\d\d\.\d\d\)\(1\)\.dmp)")))
      << name;

  struct stat status = {};
  ASSERT_EQ(stat(dumps[0].c_str(), &status), 0);
  // Memory dumps can hold secrets, so the file and its folder must be open to their owner alone.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(hostFolder(folder).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  std::ifstream in(dumps[0]);
  const std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 0xc0000005 is the Windows status for an access violation, and the address is the null pointer
  // written through.
  EXPECT_NE(dump.find("Exception: 0xc0000005"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Fault address: 0x0000000000000000"), std::string::npos) << dump;

  const auto texts = reports();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find(u"Function:\tMiniDumper::TopLevelFilter\n"), std::u16string::npos);
  EXPECT_NE(texts[0].find(u"Unhandled exception - wrote memory dump to " + folder + u"crasher.exe(1.2.3.4)("),
            std::u16string::npos)
      << wideToUtf8(texts[0]);
}

TEST_F(CrashDumps, ACrashInTheSameSecondTakesTheNextCounterUpToTheMaximum) {
  const std::u16string folder = privateFolder();
  occupyCounterOne(folder);
  ASSERT_EQ(testsupport::runChild("crash_with_dumper", {"2"}), 1);
  const auto dumps = dumpsIn(hostFolder(folder));
  // Three placed files plus the child's own dump.
  ASSERT_EQ(dumps.size(), 4u);
  int second = 0;
  for (const auto& dump : dumps) second += dump.filename().string().ends_with("(2).dmp");
  EXPECT_EQ(second, 1);

  // With the maximum of 1 the name is taken and no dump is written.
  occupyCounterOne(folder);
  // Names are taken afresh because the first three seconds may have passed. The "(2)" dump of the
  // first child is still there, so an unchanged count of 1 shows that this child added none.
  ASSERT_EQ(testsupport::runChild("crash_with_dumper", {"1"}), 1);
  int secondAfter = 0;
  for (const auto& dump : dumpsIn(hostFolder(folder))) secondAfter += dump.filename().string().ends_with("(2).dmp");
  EXPECT_EQ(secondAfter, 1);
  const auto texts = reports();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[1].find(u"Unhandled exception - Failed to create dump file '" + folder + u"crasher.exe(1.2.3.4)("),
            std::u16string::npos)
      << wideToUtf8(texts[1]);
  // Error 80 is ERROR_FILE_EXISTS: the writer refuses to overwrite an existing dump.
  EXPECT_NE(texts[1].find(u")(1).dmp' (error 80)"), std::u16string::npos) << wideToUtf8(texts[1]);
}

TEST_F(CrashDumps, WithoutRoomOldDumpsGoAndNoDumpIsWritten) {
  const std::u16string folder = privateFolder();
  const fs::path host = hostFolder(folder);
  // Of the two old dumps the program's own is given up to gain room, while that of another program
  // must stay.
  std::ofstream(host / "crasher.exe(1.2.3.4)(2020-01-01)(00.00.00)(1).dmp") << "old";
  std::ofstream(host / "other.exe(1)(2020-01-01)(00.00.00)(1).dmp") << "not ours";
  // No drive has more than 100 % free.
  ASSERT_EQ(testsupport::runChild("crash_without_room"), 1);
  EXPECT_EQ(dumpsIn(host), (std::vector<fs::path>{host / "other.exe(1)(2020-01-01)(00.00.00)(1).dmp"}));
  const auto texts = reports();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find(u"Function:\tMiniDumper::CreateDumpFile\n"), std::u16string::npos);
  EXPECT_NE(texts[0].find(u"Create Dump file failed! No enough disk space available on host machine"),
            std::u16string::npos);
}

TEST_F(CrashDumps, DeletesTheOldestDumpOfTheProgramOnly) {
  const std::u16string folder = privateFolder();
  const fs::path host = hostFolder(folder);
  // The upper-case name still counts as the program's dump, but "crasher.exe.log" does not, as no
  // "(" follows the program name.
  const char* names[] = {"crasher.exe(1)(a)(1).dmp", "CRASHER.EXE(1)(b)(1).dmp", "crasher.exe.log"};
  for (const char* name : names) {
    std::ofstream(host / name) << "x";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // distinct creation times
  }
  EXPECT_TRUE(MiniDumper::deleteOldestDump(folder));
  EXPECT_EQ(dumpsIn(host), (std::vector<fs::path>{host / names[1], host / names[2]}));
  // The second call takes the remaining dump, and the third finds none and returns false although
  // the log file is still there.
  EXPECT_TRUE(MiniDumper::deleteOldestDump(folder));
  EXPECT_FALSE(MiniDumper::deleteOldestDump(folder));
  EXPECT_EQ(dumpsIn(host), (std::vector<fs::path>{host / names[2]}));
  // A minimum of 0 % passes at once; 100.1 % fails even after the search for old dumps finds
  // nothing to delete.
  EXPECT_TRUE(MiniDumper::ensureFreeDiskSpace(folder, 0.0));
  EXPECT_FALSE(MiniDumper::ensureFreeDiskSpace(folder, 100.1));
}

TEST_F(CrashDumps, RefusesAnEmptySourceAndTurnsInvalidParametersIntoThrows) {
  EXPECT_EQ(testsupport::runChild("empty_source"), 0);
  try {
    MiniDumper::throwInvalidParameter();
    // Without this a call that returns normally would skip the handler and let the test pass.
    ADD_FAILURE() << "nothing was thrown";
  } catch (const char* text) {
    EXPECT_STREQ(text, "STATUS_INVALID_CRUNTIME_PARAMETER");
  }
}

}  // namespace
