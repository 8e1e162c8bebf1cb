// The plumbing of the tests that run the service, in this process or as its
// own process: the machine's settings, the C:\ folders and files the service
// keeps its jobs in, its event log, its command pipe, and the service process
// itself under the service manager.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <platform/eventlog_reader.h>
#include <platform/service_protocol.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/huxservice/job_store.h"
#include "client/huxservice/service_pipe.h"
#include "common/product.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "test_server/connection.h"
#include "support/wait.h"

namespace servicetest {

namespace fs = std::filesystem;

inline const std::u16string kRoot = product::kRegistryRoot;
inline const std::u16string kMonitorKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Velmora";
inline const std::u16string kPrintersKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";

// The product queue of the hold printer that the job tests print to.
inline const std::u16string kQueue = u"6f1d2c44-0b7e-4c1a-9e55-3a2b1c0d9e8f";
inline const std::u16string kHoldPrinter = u"Hold Printer";

// C:\ of the test's machine root, as the host sees it.
inline fs::path driveC() { return fs::path(std::getenv("STANDIN_MACHINE_ROOT")) / "drive_c"; }
inline fs::path spoolFolder() { return driveC() / "spool"; }
inline fs::path heldFile(const std::string& jobId) { return spoolFolder() / (jobId + ".velmora.x"); }

inline void createKey(const std::u16string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

inline void setText(const std::u16string& path, const std::u16string& name, const std::u16string& text) {
  createKey(path);
  ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, path, name, text));
}

inline void setDword(const std::u16string& path, const std::u16string& name, DWORD value) {
  createKey(path);
  ASSERT_TRUE(regSetDword(HKEY_LOCAL_MACHINE, path, name, value));
}

// The service's job store on C:\, one server "main" at the address and
// port, and the client port it listens on for server commands.
inline void setServerSettings(const std::u16string& serverIp, DWORD serverPort, DWORD clientPort) {
  const std::u16string root = product::kRegistryRoot;
  setDword(root, u"ClientPort", clientPort);
  setText(root, u"jobDataDir", u"C:\\jobs");
  setText(root, u"DefaultServer", u"main");
  setText(root + u"\\Servers\\main", u"ip", serverIp);
  setDword(root + u"\\Servers\\main", u"port", serverPort);
}

inline void setSpoolPath() { setText(kMonitorKey, u"SpoolPath", u"C:\\spool"); }

// The settings every service of these tests starts from: the server
// settings and the spool folder the port monitor shares with it.
inline void setServiceSettings(const std::u16string& serverIp, DWORD serverPort, DWORD clientPort) {
  setServerSettings(serverIp, serverPort, clientPort);
  setSpoolPath();
}

// What the service process of a test runs with: every event logged, no
// crash dumps, start-up retries that do not hold the test up.
inline void setServiceProcessSettings() {
  const std::u16string root = product::kRegistryRoot;
  for (const char16_t* level : {u"LogInformational", u"LogWarning", u"LogError"}) setDword(root, level, 1);
  setDword(root, u"MdumpType", 0xFFFFFFFF);
  setDword(root, u"StartupRetryIntervalms", 20);
}

inline void makeJobFolders() {
  fs::create_directories(driveC() / "jobs");
  fs::create_directories(spoolFolder());
}

// The jobs the service left in its store (read while it is stopped); the
// store is written back, so that the next start finds it.
inline client::JobList storedJobs() {
  client::JobList jobs;
  client::loadJobList(jobs, "C:\\jobs");
  if (!jobs.empty()) client::saveJobList(jobs, "C:\\jobs");
  return jobs;
}

inline void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::vector<std::string> spoolFiles() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(spoolFolder())) names.push_back(entry.path().filename().string());
  return names;
}

// The events of the service whose message text (their first string) holds
// the part.
inline size_t countEvents(const std::u16string& part) {
  size_t count = 0;
  for (const auto& record : platform::readEventLog(product::kServiceEventSource))
    if (!record.strings.empty() && record.strings.front().find(part) != std::u16string::npos) ++count;
  return count;
}

// The strings of the service's events, any of them, that hold the part.
inline size_t countEvents(const std::string& part) {
  size_t count = 0;
  for (const auto& record : platform::readEventLog(product::kServiceEventSource))
    for (const auto& text : record.strings)
      if (wideToUtf8(text).find(part) != std::string::npos) ++count;
  return count;
}

// Waits until the service's event log holds the text this many times.
inline void waitForEvents(const std::u16string& part, size_t count = 1) {
  if (!testsupport::eventually([&] { return countEvents(part) >= count; }))
    ADD_FAILURE() << "the service did not write \"" << wideToUtf8(part) << "\" " << count << " times";
}

// The count of a record that the service writes once it has answered: read
// after the record has appeared at least `atLeast` times, or the hang guard
// has passed.
inline size_t countEventsOnceWritten(const std::string& part, size_t atLeast = 1) {
  testsupport::eventually([&] { return countEvents(part) >= atLeast; });
  return countEvents(part);
}

// The service reports running before its pipe listener has made its first
// instance: waits until it has.
inline void waitForCommandPipe() {
  if (!testsupport::eventually([] { return WaitNamedPipeW(client::kServicePipeName, 0) != FALSE; }))
    ADD_FAILURE() << "the service's command pipe did not appear";
}

inline HANDLE openServicePipe() {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  while ((pipe = CreateFileW(client::kServicePipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                             nullptr)) == INVALID_HANDLE_VALUE)
    WaitNamedPipeW(client::kServicePipeName, NMPWAIT_WAIT_FOREVER);
  return pipe;
}

// Writes the raw bytes of one request to the command pipe; the reply, when
// one is read.
inline std::vector<uint8_t> sendRaw(const std::vector<uint8_t>& bytes, bool readReply = false) {
  HANDLE pipe = openServicePipe();
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  std::vector<uint8_t> reply(512);
  DWORD got = 0;
  if (!readReply || !ReadFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &got, nullptr)) got = 0;
  reply.resize(got);
  CloseHandle(pipe);
  return reply;
}

// Runs the service program with the argument (e.g. "-is" to install it).
inline void runServiceProgram(const std::string& argument) {
  const std::string command = std::string(VELMORASRV_PATH) + " " + argument + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// The service program, installed as C:\Velmorasrv.exe, as its installer
// leaves it.
inline void installServiceProgram() {
  fs::remove(driveC() / "Velmorasrv.exe");
  fs::create_symlink(VELMORASRV_PATH, driveC() / "Velmorasrv.exe");
}

// The installed service under the service manager: started until it reports
// running, and stopped.
class ServiceControl {
 public:
  ServiceControl() = default;
  ServiceControl(const ServiceControl&) = delete;
  ServiceControl& operator=(const ServiceControl&) = delete;
  ~ServiceControl() { close(); }

  void open() {
    if (service_) return;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    service_ = OpenServiceW(manager, product::kServiceName, SERVICE_ALL_ACCESS);
    CloseServiceHandle(manager);
    ASSERT_NE(service_, nullptr);
  }

  // Starts the service and waits until it reports running; false when it
  // never did.
  void start() {
    open();
    if (!service_) return;
    const size_t before = platform::services::statusHistory(product::kServiceName).size();
    // A stopped service's process may still be ending: it counts as running
    // until it has.
    BOOL started = FALSE;
    DWORD error = ERROR_SUCCESS;
    ASSERT_TRUE(testsupport::eventually([&] {
      started = StartServiceW(service_, 0, nullptr);
      error = started ? ERROR_SUCCESS : GetLastError();
      return started || error != ERROR_SERVICE_ALREADY_RUNNING;
    })) << "the stopped service's process never ended";
    ASSERT_TRUE(started) << error;
    ASSERT_TRUE(testsupport::eventually([&] {
      const auto history = platform::services::statusHistory(product::kServiceName);
      return history.size() > before && history.back().dwCurrentState == SERVICE_RUNNING;
    }));
  }

  // Stops the service; the state it reports when the stop returns (its
  // workers have finished then), 0 when the stop failed.
  DWORD stop() {
    SERVICE_STATUS status{};
    const BOOL stopped = ControlService(service_, SERVICE_CONTROL_STOP, &status);
    EXPECT_TRUE(stopped) << GetLastError();
    close();
    return stopped ? status.dwCurrentState : 0;
  }

  bool isOpen() const { return service_ != nullptr; }
  SC_HANDLE handle() const { return service_; }

 private:
  void close() {
    if (service_) CloseServiceHandle(service_);
    service_ = nullptr;
  }

  SC_HANDLE service_ = nullptr;
};

}  // namespace servicetest
