// The local port monitor driven through its MONITOR2 table as the spooler
// drives it; its jobs land in files under the test's machine root.
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <platform/identity.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <winerror.h>
#include <winsplp.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "monitor_harness.h"

namespace {

using monitortest::MonitorHost;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a content
// mismatch.
std::string readHostFile(const std::u16string& windowsPath) {
  const auto path = platform::hostPath(windowsPath);
  std::ifstream in(*path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

bool hostFileExists(const std::u16string& windowsPath) { return std::filesystem::exists(*platform::hostPath(windowsPath)); }

// The test framework builds a new fixture for each test, so every test starts with its own host
// for the monitor.
class LocalMonitor : public ::testing::Test {
 protected:
  MonitorHost host{"localmon.dll", u"Local Port"};
};

TEST_F(LocalMonitor, DevicePortsAppendEachJobToTheirFile) {
  struct Case {
    const char16_t* port;
    const char16_t* file;
  } cases[] = {
      {u"LPT1:", u"C:\\Windows\\System32\\spool\\ports\\LPT1.prn"},
      {u"COM1:", u"C:\\Windows\\System32\\spool\\ports\\COM1.prn"},
      {u"usb001", u"C:\\Windows\\System32\\spool\\ports\\USB001.prn"},  // port names ignore case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.port));
    DWORD error = 0;
    // The length is given explicitly because the text holds a zero byte, at which a plain literal
    // would end. It checks that jobs are passed on as raw bytes.
    ASSERT_TRUE(host.print(c.port, 1, u"first", std::string("one\0\x01", 5), &error, 2)) << error;
    ASSERT_TRUE(host.print(c.port, 2, u"second", "two", &error)) << error;
    // 5 bytes from the first job and 3 from the second make 8. The exact comparison also requires
    // that the file held nothing before this test.
    EXPECT_EQ(readHostFile(c.file), std::string("one\0\x01two", 8));
  }
}

TEST_F(LocalMonitor, AFilePortJobLandsInTheDocumentsOutputFile) {
  const std::u16string output = u"C:\\Users\\Public\\report.prn";
  // The monitor creates folders for device ports only, so the folder of an output file has to
  // exist beforehand.
  std::filesystem::create_directories(platform::hostPath(output)->parent_path());
  DWORD error = 0;
  ASSERT_TRUE(host.print(u"FILE:", 1, u"report", "a long first version", &error, 5, &output)) << error;
  // The second job is deliberately shorter than the first. Without truncation the file would read
  // "second first version", as only the first six characters would be overwritten.
  ASSERT_TRUE(host.print(u"FILE:", 2, u"report", "second", &error, 4096, &output)) << error;
  EXPECT_EQ(readHostFile(output), "second");  // each job replaces the file

  // No output path is passed, so StartDocPort refuses the job before any file is opened.
  EXPECT_FALSE(host.print(u"FILE:", 3, u"no file named", "lost?", &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  const std::u16string missingFolder = u"C:\\No\\Such\\Folder\\x.prn";
  EXPECT_FALSE(host.print(u"FILE:", 4, u"report", "x", &error, 4096, &missingFolder));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(LocalMonitor, AnOutputFileIsWrittenWithTheSubmittersRights) {
  // Without root the monitor does not switch users, and the refusal expected below would not come
  // from the submitter's rights.
  if (::geteuid() != 0) GTEST_SKIP() << "only a spooler running as root can act with another user's rights";
  const passwd* submitter = getpwnam("nobody");
  ASSERT_NE(submitter, nullptr);
  const std::u16string output = u"C:\\Windows\\System32\\drivers\\etc\\hosts.prn";  // a folder only root may write
  const auto folder = platform::hostPath(output)->parent_path();
  std::filesystem::create_directories(folder);
  // Set explicitly so that the result does not depend on the umask: the owner may write here,
  // others may not.
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  DWORD error = 0;
  {
    // openOutput asks for the calling thread's effective identity, so the impersonation has to be
    // in force while the job is started.
    platform::ScopedImpersonation asSubmitter(platform::identityOfUser(submitter->pw_uid));
    EXPECT_FALSE(host.print(u"FILE:", 1, u"sneaky", "x", &error, 4096, &output));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  // The open asks for the file to be created, so this shows that the refused attempt left nothing
  // behind.
  EXPECT_FALSE(hostFileExists(output));
  // The same path now works outside the impersonation, which shows that the refusal came from the
  // user's rights and that the thread got its own rights back.
  EXPECT_TRUE(host.print(u"FILE:", 2, u"own", "x", &error, 4096, &output)) << error;
  EXPECT_TRUE(hostFileExists(output));
}

TEST_F(LocalMonitor, EnumPortsListsTheFourPortsWithTheBufferSizeProtocol) {
  DWORD needed = 0, returned = 0;
  // The first call offers no buffer and only learns the size needed.
  EXPECT_FALSE(host.table().pfnEnumPorts(host.monitor(), nullptr, 2, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buffer(needed);
  DWORD again = 0;
  // One byte too few must still be refused, and the size reported must not change between calls.
  EXPECT_FALSE(host.table().pfnEnumPorts(host.monitor(), nullptr, 2, buffer.data(), needed - 1, &again, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(again, needed);
  ASSERT_TRUE(host.table().pfnEnumPorts(host.monitor(), nullptr, 2, buffer.data(), needed, &again, &returned));
  ASSERT_EQ(returned, 4u);
  // The level 2 records stand one after another at the start of the buffer.
  const auto* info = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
  const std::u16string expected[] = {u"LPT1:", u"COM1:", u"USB001", u"FILE:"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(std::u16string(info[i].pPortName), expected[i]);
    EXPECT_EQ(std::u16string(info[i].pMonitorName), u"Local Monitor");
    EXPECT_EQ(std::u16string(info[i].pDescription), u"Local Port");
  }
  HANDLE port = nullptr;
  // A well-formed name that is not among the fixed ports. It is a writable array because OpenPort
  // takes a non-const string.
  WCHAR unknown[] = u"LPT9:";
  EXPECT_FALSE(host.table().pfnOpenPort(host.monitor(), unknown, &port));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
}

}  // namespace
