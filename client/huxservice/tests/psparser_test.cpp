// The page probe client in this process: the job copy without DCT filters,
// the colour model scan, whole runs of the real renderprobe over real
// PostScript, runs on several threads at once, and a probe that never
// answers.
#include <gtest/gtest.h>
#include <windows.h>

#include <platform/paths.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/huxservice/psparser.h"
#include "support/postscript_document.h"

namespace {

namespace fs = std::filesystem;
using namespace client;
using namespace testsupport;

fs::path driveC() { return fs::path(std::getenv("STANDIN_MACHINE_ROOT")) / "drive_c"; }
fs::path tempFolder() { return driveC() / "Windows" / "Temp"; }

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::u16string probeFolder() { return platform::windowsPath(fs::path(RENDERPROBE_PATH).parent_path()); }

struct Analysis {
  int32_t result, colourModel, colourPages, greyPages;
};

Analysis analyse(const std::u16string& job, const std::u16string& installDir = probeFolder(),
                 DWORD timeoutMs = 60000) {
  static SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  const PsParserHandle module = psparserInit(&security);
  EXPECT_NE(module, nullptr);
  Analysis a{psparserAnalyse(module, installDir, job, timeoutMs), psparserGetColorModel(), psparserGetColorPages(),
             psparserGetMonoPages()};
  psparserCleanup(module);
  EXPECT_EQ(psparserGetColorModel(), kPsParserNoResultBlock);  // the thread's block is gone
  return a;
}

TEST(PsParser, TheCopyLeavesOutEveryDctFilterAlsoOneTwoBlocksShare) {
  const std::string filter = "filter dup /DCTDecode";
  std::string job = filter + "begin ";
  job += std::string(8192 - job.size() - 7, 'a');  // the next filter straddles the first block's end
  job += filter + " middle filter dup /DCTDecod near miss " + filter + filter + std::string(9000, 'b') + filter;
  std::string expected;
  for (size_t at = 0, hit; at <= job.size(); at = hit + filter.size()) {
    hit = job.find(filter, at);
    expected += job.substr(at, hit == std::string::npos ? std::string::npos : hit - at);
    if (hit == std::string::npos) break;
  }
  writeAll(driveC() / "dct.ps", job);
  const std::u16string copy = copyJobWithoutDctFilter(u"C:\\dct.ps");
  ASSERT_EQ(copy.rfind(u"C:\\Windows\\Temp\\Tkr", 0), 0u);
  const fs::path copyFile = *platform::hostPath(copy);
  EXPECT_EQ(readAll(copyFile), expected);
  EXPECT_EQ(readAll(driveC() / "dct.ps"), job);  // the job itself is as it was
  fs::remove(copyFile);
  EXPECT_TRUE(copyJobWithoutDctFilter(u"C:\\missing.ps").empty());
  EXPECT_TRUE(fs::is_empty(tempFolder()));  // a copy that failed leaves no file
}

TEST(PsParser, TheColourModelIsGreyOnlyWhenTheSetupSelectsIt) {
  struct Case {
    std::string text;
    int32_t model;
  } cases[] = {
      {"%!PS-Adobe-3.0\n%%BeginSetup\n%%BeginFeature: *ColorModel Gray\n%%EndFeature\n%%EndSetup\n", 3},
      {"%!PS-Adobe-3.0\n%%BeginSetup\n%%BeginFeature: *ColorModel CMYK\n%%EndSetup\n", 2},
      {"%!PS-Adobe-3.0\n%%BeginSetup\n%%EndSetup\n%%BeginFeature: *ColorModel Gray\n", 2},  // after the setup
  };
  for (const auto& c : cases) {
    writeAll(driveC() / "model.ps", c.text);
    EXPECT_EQ(scanColorModel(u"C:\\model.ps"), c.model) << c.text;
  }
}

TEST(PsParser, TheProbeCountsColourAndGreyPagesOfAHeldJob) {
  const std::string job = postScriptDocument({greyPageWithATint(), colourPage(), greyPage()});
  writeAll(driveC() / "held.velmora.x", job);
  const Analysis colour = analyse(u"C:\\held.velmora.x");
  EXPECT_EQ(colour.result, 1);
  EXPECT_EQ(colour.colourModel, 2);
  EXPECT_EQ(colour.colourPages, 2);
  EXPECT_EQ(colour.greyPages, 1);
  EXPECT_EQ(readAll(driveC() / "held.velmora.x"), job);

  // A job that selects grey is grey on every page, whatever the pixels say.
  writeAll(driveC() / "grey.velmora.x",
           postScriptDocument({colourPage(), colourPage()}, "%%BeginFeature: *ColorModel Gray\n%%EndFeature\n"));
  const Analysis grey = analyse(u"C:\\grey.velmora.x");
  EXPECT_EQ(grey.result, 1);
  EXPECT_EQ(grey.colourModel, 3);
  EXPECT_EQ(grey.colourPages, 0);
  EXPECT_EQ(grey.greyPages, 2);

  EXPECT_EQ(analyse(u"C:\\missing.velmora.x").result, -8);  // no short form of a file that is not there
  EXPECT_EQ(analyse(u"C:\\held.velmora.x", u"C:\\no-probe-here").result, -8);
  fs::create_directories(driveC() / "empty");
  EXPECT_EQ(analyse(u"C:\\held.velmora.x", u"C:\\empty").result, -11);
  EXPECT_TRUE(fs::is_empty(tempFolder()));
}

TEST(PsParser, APipeNameSomeoneElseHoldsIsPassedOver) {
  // Another process made the first names before the service did: the run
  // takes a name of its own rather than share one.
  std::vector<HANDLE> squatted;
  for (const char16_t* name : {u"\\\\.\\pipe\\pspipe0", u"\\\\.\\pipe\\pspipe1"})
    squatted.push_back(CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                        PIPE_UNLIMITED_INSTANCES, 32, 32, 0, nullptr));
  writeAll(driveC() / "job.ps", postScriptDocument({colourPage(), greyPage()}));
  const Analysis a = analyse(u"C:\\job.ps");
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.colourPages, 1);
  EXPECT_EQ(a.greyPages, 1);
  for (HANDLE pipe : squatted) {
    EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
    CloseHandle(pipe);
  }
}

TEST(PsParser, AnalysesOnSeveralThreadsAtOnceKeepTheirOwnCounts) {
  writeAll(driveC() / "one.ps", postScriptDocument({colourPage()}));
  writeAll(driveC() / "three.ps", postScriptDocument({greyPage(), greyPage(), colourPage()}));
  Analysis results[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&results, i] { results[i] = analyse(i % 2 ? u"C:\\three.ps" : u"C:\\one.ps"); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(results[i].result, 1) << i;
    EXPECT_EQ(results[i].colourPages, 1) << i;
    EXPECT_EQ(results[i].greyPages, i % 2 ? 2 : 0) << i;
  }
  EXPECT_TRUE(fs::is_empty(tempFolder()));
}

TEST(PsParser, AProbeThatNeverAnswersIsEndedAtTheTimeOut) {
  fs::create_directories(driveC() / "silent");
  fs::copy_file(SILENT_PROBE_PATH, driveC() / "silent" / "renderprobe.exe");
  const std::string job = postScriptDocument({greyPage()});
  writeAll(driveC() / "slow.velmora.x", job);
  const Analysis a = analyse(u"C:\\slow.velmora.x", u"C:\\silent", 2000);
  EXPECT_EQ(a.result, -9);
  EXPECT_EQ(readAll(driveC() / "slow.velmora.x"), job);
  EXPECT_TRUE(fs::is_empty(tempFolder()));  // the copy is gone
  const std::string note = readAll(driveC() / "silent" / "pid.txt");
  ASSERT_FALSE(note.empty()) << "the silent probe never ran";
  const DWORD probeId = static_cast<DWORD>(std::stoul(note));
  // No process of that id is left, or it has ended.
  HANDLE probe = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, probeId);
  DWORD exitCode = 0;
  if (probe) {
    EXPECT_TRUE(!GetExitCodeProcess(probe, &exitCode) || exitCode != STILL_ACTIVE);
    CloseHandle(probe);
  }
}

}  // namespace
