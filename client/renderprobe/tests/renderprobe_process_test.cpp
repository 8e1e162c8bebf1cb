// The probe program as the service runs it: a message pipe made for the
// run, renderprobe started with the pipe's name and the PostScript file in
// double quotes, real PostScript rendered by the machine's converter, and
// one 32-byte record read back.
#include <gtest/gtest.h>
#include <windows.h>

#include <platform/paths.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/probe_record.h"
#include "common/scoped_handle.h"
#include "support/postscript_document.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;

fs::path driveC() { return fs::path(std::getenv("STANDIN_MACHINE_ROOT")) / "drive_c"; }

bool tempFolderIsEmpty() { return fs::is_empty(driveC() / "Windows" / "Temp"); }

const std::u16string kPipe = u"\\\\.\\pipe\\pspipe7";

struct ProbeRun {
  DWORD exitCode = 0;
  std::optional<std::vector<uint8_t>> message;  // none when the probe never connected
  bool moreMessages = false;
};

class RenderProbe : public ::testing::Test {
 protected:
  // Starts the probe with the arguments and waits for it (up to a hang
  // guard); then reads what it sent, when it connected.
  ProbeRun run(const std::u16string& arguments) {
    // A fresh instance for each run, as the service makes one.
    ScopedHandle pipe(CreateNamedPipeW(kPipe.c_str(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                       32, 32, 0, nullptr));
    EXPECT_TRUE(pipe.valid());
    const std::u16string program = platform::windowsPath(RENDERPROBE_PATH);
    std::u16string commandLine = u"renderprobe.exe " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ProbeRun outcome;
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
      ADD_FAILURE() << "renderprobe did not start: " << GetLastError();
      return outcome;
    }
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &outcome.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // An instance no probe took still takes a client.
    ScopedHandle otherClient(
        CreateFileW(kPipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    const bool probeConnected = !otherClient.valid();
    if (!ConnectNamedPipe(pipe.get(), nullptr)) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    }
    if (probeConnected) {
      std::vector<uint8_t> buffer(64);
      DWORD got = 0;
      EXPECT_TRUE(ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr));
      buffer.resize(got);
      outcome.message = buffer;
      std::vector<uint8_t> more(64);
      outcome.moreMessages = ReadFile(pipe.get(), more.data(), 64, &got, nullptr) != FALSE;
    }
    return outcome;
  }

  static void write(const char* name, const std::string& content) {
    std::ofstream(driveC() / name, std::ios::binary) << content;
  }
};

void expectRecord(const ProbeRun& run, int32_t pages, int32_t greyPages, int32_t result) {
  ASSERT_TRUE(run.message.has_value());
  ASSERT_EQ(run.message->size(), probe::kRecordSize);
  const auto record = probe::decodeRecord(run.message->data(), run.message->size());
  EXPECT_EQ(record->pages, pages);
  EXPECT_EQ(record->greyPages, greyPages);
  EXPECT_EQ(record->result, result);
  for (size_t i : {0u, 1u, 2u, 3u, 16u, 20u, 24u, 31u}) EXPECT_EQ((*run.message)[i], 0) << "reserved byte " << i;
  EXPECT_FALSE(run.moreMessages);  // one record, once
  EXPECT_EQ(run.exitCode, 1u);
}

TEST_F(RenderProbe, CountsThePagesAndTheGreyPagesOfRealPostScript) {
  write("job.ps", postScriptDocument({greyPageWithATint(), colourPage(), greyPage()}));
  const ProbeRun probe = run(kPipe + u" \"C:\\job.ps\"");
  expectRecord(probe, 3, 1, 1);
  // Bytes 4-15 hold the three values little-endian.
  const std::vector<uint8_t> expected = {3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(probe.message->begin() + 4, probe.message->begin() + 16), expected);
  EXPECT_TRUE(tempFolderIsEmpty());
}

TEST_F(RenderProbe, AllGreyPagesAndAFileThatIsNotThere) {
  write("grey.ps", postScriptDocument({greyPage(0.2), greyPage(0.9)}));
  expectRecord(run(kPipe + u" \"C:\\grey.ps\""), 2, 2, 1);
  expectRecord(run(kPipe + u" \"C:\\missing.ps\""), -1, -1, -8);
  EXPECT_TRUE(tempFolderIsEmpty());
}

TEST_F(RenderProbe, PostScriptThatFailsToRenderLeavesNothingBehind) {
  write("broken.ps", "%!PS-Adobe-3.0\n%%Page: 1 1\n0 0 10 10 rectfill showpage\n%%Page: 2 2\nnot-an-operator\n");
  expectRecord(run(kPipe + u" \"C:\\broken.ps\""), -1, -1, -4);
  EXPECT_TRUE(tempFolderIsEmpty());
}

TEST_F(RenderProbe, AnArgumentLongerThanAPathIsRefusedNotCut) {
  write("job.ps", postScriptDocument({greyPage()}));
  const std::u16string longPath = u"C:\\" + std::u16string(300, u'a') + u"\\..\\job.ps";
  expectRecord(run(kPipe + u" \"" + longPath + u"\""), -1, -1, -8);
}

TEST_F(RenderProbe, WithoutTwoArgumentsOrWithoutAPipeNothingIsSent) {
  write("job.ps", postScriptDocument({greyPage()}));
  for (const std::u16string& arguments : {kPipe, kPipe + u" \"C:\\job.ps\" extra", std::u16string()}) {
    const ProbeRun probe = run(arguments);
    EXPECT_EQ(probe.exitCode, 0u);
    EXPECT_FALSE(probe.message.has_value());
  }
  const ProbeRun unheard = run(u"\\\\.\\pipe\\pspipe8 \"C:\\job.ps\"");
  EXPECT_EQ(unheard.exitCode, 0u);
  EXPECT_FALSE(unheard.message.has_value());
  EXPECT_TRUE(tempFolderIsEmpty());  // converted and cleaned up all the same
}

}  // namespace
