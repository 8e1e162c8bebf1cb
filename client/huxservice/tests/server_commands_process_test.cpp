// Server commands on the client port of the running service: the test
// server's side sends them over loopback, the held jobs are files in the
// spool folder and records in the job store.
#include <gtest/gtest.h>
#include <windows.h>

#include <platform/eventlog_reader.h>
#include <platform/service_protocol.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "client/huxservice/job_store.h"
#include "common/product.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "support/platform_process.h"
#include "test_server/server_side.h"

namespace {

namespace fs = std::filesystem;

const std::u16string kRoot = u"SOFTWARE\\Velmora";
const std::u16string kServerKey = kRoot + u"\\Servers\\main";

fs::path driveC() { return fs::path(std::getenv("STANDIN_MACHINE_ROOT")) / "drive_c"; }
fs::path spoolFolder() { return driveC() / "spool"; }

void setText(const std::u16string& path, const std::u16string& name, const std::u16string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, path, name, text));
}

void setDword(const std::u16string& path, const std::u16string& name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_TRUE(regSetDword(HKEY_LOCAL_MACHINE, path, name, value));
}

size_t countEvents(const std::string& part) {
  size_t count = 0;
  for (const auto& record : platform::readEventLog(product::kServiceEventSource))
    for (const auto& text : record.strings)
      if (wideToUtf8(text).find(part) != std::string::npos) ++count;
  return count;
}

bool reached(const std::vector<SERVICE_STATUS>& history, DWORD state) {
  for (const auto& s : history)
    if (s.dwCurrentState == state) return true;
  return false;
}

peer::Fields printCommence(const std::string& jobId) {
  peer::Fields fields;
  fields.str("10.0.0.9").str("").str("").str(jobId).u16(9100).wstr(u"").i32(-1).wstr(u"");
  return fields;
}

peer::Fields deleteJob(const std::string& jobId) {
  peer::Fields fields;
  fields.str(jobId).u8(0);  // no follow-print record
  return fields;
}

// The first data message of the answer; none when the service closed the
// connection unanswered.
std::optional<peer::Bytes> answerTo(uint16_t port, uint16_t command, const peer::Fields& fields) {
  peer::Connection c = peer::sendCommand(port, command, 1, fields);
  EXPECT_TRUE(c.isOpen());
  auto batch = c.readBatch();
  if (!batch || batch->empty()) return std::nullopt;
  return batch->front().payload;
}

class ServerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove(driveC() / "Velmorasrv.exe");
    fs::create_symlink(VELMORASRV_PATH, driveC() / "Velmorasrv.exe");
    fs::create_directories(driveC() / "jobs");
    fs::create_directories(spoolFolder());
    setText(kRoot, u"jobDataDir", u"C:\\jobs");
    setText(kRoot, u"DefaultServer", u"main");
    setText(kServerKey, u"ip", u"127.0.0.1");
    setDword(kServerKey, u"port", peer::closedPort());
    setDword(kRoot, u"ClientPort", port_);
    setDword(kRoot, u"AcceptServerCommandsFromAnyAddress", 0);
    for (const char16_t* level : {u"LogInformational", u"LogWarning", u"LogError"}) setDword(kRoot, level, 1);
    setDword(kRoot, u"MdumpType", 0xFFFFFFFF);
    setDword(kRoot, u"StartupRetryIntervalms", 20);
    setText(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Velmora", u"SpoolPath", u"C:\\spool");
    const std::string install = std::string(VELMORASRV_PATH) + " -is >/dev/null 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0);
  }

  void TearDown() override {
    if (service_) CloseServiceHandle(service_);
  }

  // Starts the service and waits until its client port takes connections.
  void startService() {
    openService();
    const size_t before = platform::services::statusHistory(product::kServiceName).size();
    BOOL started = FALSE;
    while (!(started = StartServiceW(service_, 0, nullptr)) && GetLastError() == ERROR_SERVICE_ALREADY_RUNNING) Sleep(5);
    ASSERT_TRUE(started) << GetLastError();
    waitForState(before, SERVICE_RUNNING);
    while (!peer::Connection::connectTo(port_).isOpen()) Sleep(5);
  }

  void stopService() {
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  }

  void openService() {
    if (service_) return;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    service_ = OpenServiceW(manager, product::kServiceName, SERVICE_ALL_ACCESS);
    CloseServiceHandle(manager);
    ASSERT_NE(service_, nullptr);
  }

  std::vector<SERVICE_STATUS> waitForState(size_t after, DWORD state) {
    for (;;) {
      auto history = platform::services::statusHistory(product::kServiceName);
      if (history.size() > after && history.back().dwCurrentState == state) return history;
      Sleep(5);
    }
  }

  static bool storeHolds(const std::string& jobId) {
    client::JobList jobs;
    client::loadJobList(jobs, "C:\\jobs");
    if (!jobs.empty()) client::saveJobList(jobs, "C:\\jobs");
    for (const auto& job : jobs)
      if (job->serverJobUuid() == jobId) return true;
    return false;
  }

  testsupport::ServiceManagerProcess manager_{5000, 10000};
  uint16_t port_ = peer::closedPort();
  SC_HANDLE service_ = nullptr;
};

TEST_F(ServerCommands, DeleteJobIsTakenOnlyFromAConfiguredServerUnlessAnyAddressIsAllowed) {
  struct Case {
    const char16_t* serverIp;
    DWORD anyAddress;
    bool deleted;
  };
  // The test server's side always sends from 127.0.0.1.
  const Case cases[] = {
      {u"127.0.0.2", 0, false},
      {u"127.0.0.2", 2, false},  // only exactly 1 turns the check off
      {u"127.0.0.2", 1, true},
      {u"127.0.0.1", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(wideToUtf8(c.serverIp) + " any=" + std::to_string(c.anyAddress));
    setText(kServerKey, u"ip", c.serverIp);
    setDword(kRoot, u"AcceptServerCommandsFromAnyAddress", c.anyAddress);
    const fs::path file = spoolFolder() / "held-7.velmora.x";
    std::ofstream(file) << "held job";
    const size_t refusals = countEvents("is not a configured server");
    startService();
    const auto answer = answerTo(port_, 12, deleteJob("held-7"));
    if (c.deleted) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(*answer, peer::Bytes{1});
    } else {
      EXPECT_FALSE(answer);
      EXPECT_EQ(countEvents("is not a configured server"), refusals + 1);
    }
    stopService();
    EXPECT_EQ(fs::exists(file), !c.deleted);
    EXPECT_EQ(storeHolds("held-7"), !c.deleted);
    fs::remove(file);
  }
}

TEST_F(ServerCommands, AnswersOfPrintCommenceAndDeleteJob) {
  std::ofstream(spoolFolder() / "held-1.velmora.x") << "held job";
  startService();
  struct Case {
    uint16_t command;
    peer::Fields fields;
    std::optional<peer::Bytes> answer;
  };
  const Case cases[] = {
      {3, printCommence("unknown"), peer::Bytes{9, 0}},
      {12, deleteJob(""), peer::Bytes{0}},
      {12, deleteJob("unknown"), peer::Bytes{0}},
      {12, deleteJob("..\\held-1"), peer::Bytes{0}},
      {12, peer::Fields().str("held-1"), std::nullopt},  // ends before the record's presence byte
      {12, deleteJob("held-1"), peer::Bytes{1}},
      {12, deleteJob("held-1"), peer::Bytes{0}},  // gone already
      {3, printCommence("held-1"), peer::Bytes{9, 0}},
      {18, peer::Fields().str("queue").u16(0), std::nullopt},  // not served by this build
      {99, peer::Fields(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(answerTo(port_, c.command, c.fields), c.answer);
  }
  EXPECT_EQ(countEvents("PRINT_COMMENCE - Print job does not exist on client (unknown) SJR_JOB_ERROR"), 1u);
  EXPECT_EQ(countEvents("PRINT_COMMENCE - Print job does not exist on client (held-1) SJR_JOB_ERROR"), 1u);
  EXPECT_EQ(countEvents("DELETE_JOB - getDeleteJob recieved empty jobUUID string from server"), 1u);
  stopService();
  EXPECT_FALSE(fs::exists(spoolFolder() / "held-1.velmora.x"));
  EXPECT_FALSE(storeHolds("held-1"));
}

TEST_F(ServerCommands, TheRawAndHandOffPortsCarryNoOtherCommand) {
  const uint16_t rawPort = peer::closedPort(), handoffPort = peer::closedPort();
  setDword(kRoot, u"RAWListenPort", rawPort);
  setDword(kRoot, u"HandoffPort", handoffPort);
  const fs::path file = spoolFolder() / "held-3.velmora.x";
  std::ofstream(file) << "held job";
  startService();
  for (uint16_t port : {rawPort, handoffPort})
    while (!peer::Connection::connectTo(port).isOpen()) Sleep(5);
  // The raw port reads what comes to its end and answers nothing; the
  // hand-off port closes anything but a hand-over ticket unanswered.
  for (uint16_t port : {rawPort, handoffPort}) {
    SCOPED_TRACE(port);
    peer::Connection c = peer::sendCommand(port, 12, 1, deleteJob("held-3"));
    ASSERT_TRUE(c.isOpen());
    c.shutdownWrite();
    EXPECT_TRUE(c.closedByPeer());
  }
  stopService();
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(storeHolds("held-3"));
  regDeleteValue(HKEY_LOCAL_MACHINE, kRoot, u"RAWListenPort");
  regDeleteValue(HKEY_LOCAL_MACHINE, kRoot, u"HandoffPort");
}

TEST_F(ServerCommands, AClientPortThatCannotBeListenedOnStopsTheService) {
  peer::Listener taken;
  setDword(kRoot, u"ClientPort", taken.port());
  openService();
  const size_t before = platform::services::statusHistory(product::kServiceName).size();
  ASSERT_TRUE(StartServiceW(service_, 0, nullptr));
  const auto history = waitForState(before, SERVICE_STOPPED);
  EXPECT_TRUE(reached(history, SERVICE_RUNNING));
  EXPECT_TRUE(reached(history, SERVICE_STOP_PENDING));
  EXPECT_EQ(history.back().dwWin32ExitCode, 0u);  // the road of a stop request
  EXPECT_EQ(countEvents("Unable to listen on client port " + std::to_string(taken.port())), 1u);
}

}  // namespace
