// The running service on the test's machine root, with one configured
// server ("main", 127.0.0.1 unless a test says otherwise), its client port
// and its spool folder, for the tests that send it server commands from the
// test server's side over loopback.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <platform/eventlog_reader.h>
#include <platform/service_protocol.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "client/huxservice/job_store.h"
#include "common/product.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "support/platform_process.h"
#include "test_server/server_side.h"

namespace cmdtest {

namespace fs = std::filesystem;

inline const std::u16string kRoot = u"SOFTWARE\\Velmora";
inline const std::u16string kServerKey = kRoot + u"\\Servers\\main";

inline fs::path driveC() { return fs::path(std::getenv("STANDIN_MACHINE_ROOT")) / "drive_c"; }
inline fs::path spoolFolder() { return driveC() / "spool"; }

inline void setText(const std::u16string& path, const std::u16string& name, const std::u16string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, path, name, text));
}

inline void setDword(const std::u16string& path, const std::u16string& name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_TRUE(regSetDword(HKEY_LOCAL_MACHINE, path, name, value));
}

inline size_t countEvents(const std::string& part) {
  size_t count = 0;
  for (const auto& record : platform::readEventLog(product::kServiceEventSource))
    for (const auto& text : record.strings)
      if (wideToUtf8(text).find(part) != std::string::npos) ++count;
  return count;
}

inline bool reached(const std::vector<SERVICE_STATUS>& history, DWORD state) {
  for (const auto& s : history)
    if (s.dwCurrentState == state) return true;
  return false;
}

inline peer::Fields deleteJob(const std::string& jobId) {
  peer::Fields fields;
  fields.str(jobId).u8(0);  // no follow-print record
  return fields;
}

// The first data message of the answer; none when the service closed the
// connection unanswered.
inline std::optional<peer::Bytes> answerTo(uint16_t port, uint16_t command, const peer::Fields& fields) {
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

  // The job of the store (read while the service is stopped); null when
  // the store does not hold it.
  static std::shared_ptr<client::CPrintJob> storedJob(const std::string& jobId) {
    client::JobList jobs;
    client::loadJobList(jobs, "C:\\jobs");
    if (!jobs.empty()) client::saveJobList(jobs, "C:\\jobs");
    for (const auto& job : jobs)
      if (job->serverJobUuid() == jobId) return job;
    return nullptr;
  }
  static bool storeHolds(const std::string& jobId) { return storedJob(jobId) != nullptr; }

  testsupport::ServiceManagerProcess manager_{5000, 10000};
  uint16_t port_ = peer::closedPort();
  SC_HANDLE service_ = nullptr;
};

}  // namespace cmdtest
