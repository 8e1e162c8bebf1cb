// The service program against the stand-in's service control manager and
// its own command pipe: a real process on the test's machine root.
#include <gtest/gtest.h>
#include <windows.h>

#include <platform/paths.h>
#include <platform/service_protocol.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/huxservice/job_store.h"
#include "client/huxservice/service_pipe.h"
#include "common/pipe_codec.h"
#include "common/product.h"
#include "common/registry_helpers.h"
#include "support/platform_process.h"

namespace {

const std::u16string kRoot = u"SOFTWARE\\Velmora";
const std::u16string kMonitorKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Velmora";

std::filesystem::path machineRoot() { return std::getenv("STANDIN_MACHINE_ROOT"); }

void setText(HKEY hive, const std::u16string& path, const std::u16string& name, const std::u16string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(regCreateKey(hive, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_TRUE(regSetString(hive, path, name, text));
}

void setDword(HKEY hive, const std::u16string& path, const std::u16string& name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(regCreateKey(hive, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_TRUE(regSetDword(hive, path, name, value));
}

// Runs the program with one argument and returns what it printed.
std::string runProgram(const std::string& argument, int* exitCode = nullptr) {
  const std::string command = std::string(VELMORASRV_PATH) + " " + argument + " 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  std::string text;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  const int status = pclose(out);
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

class ServiceProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registered binary path is c:\Velmorasrv.exe.
    std::filesystem::create_symlink(VELMORASRV_PATH, machineRoot() / "drive_c" / "Velmorasrv.exe");
    std::filesystem::create_directories(machineRoot() / "drive_c" / "jobs");
    std::filesystem::create_directories(machineRoot() / "drive_c" / "spool");
    setDword(HKEY_LOCAL_MACHINE, kRoot, u"ClientPort", 26100);
    setText(HKEY_LOCAL_MACHINE, kRoot, u"jobDataDir", u"C:\\jobs");
    setText(HKEY_LOCAL_MACHINE, kRoot, u"DefaultServer", u"main");
    setText(HKEY_LOCAL_MACHINE, kRoot + u"\\Servers\\main", u"ip", u"127.0.0.1");
    setDword(HKEY_LOCAL_MACHINE, kRoot + u"\\Servers\\main", u"port", 26101);
    setDword(HKEY_LOCAL_MACHINE, kRoot, u"LogInformational", 1);
    setDword(HKEY_LOCAL_MACHINE, kRoot, u"LogWarning", 1);
    setDword(HKEY_LOCAL_MACHINE, kRoot, u"LogError", 1);
    setDword(HKEY_LOCAL_MACHINE, kRoot, u"MdumpType", 0xFFFFFFFF);
    setDword(HKEY_LOCAL_MACHINE, kRoot, u"StartupRetryIntervalms", 20);
  }

  void provideSpoolFolder() { setText(HKEY_LOCAL_MACHINE, kMonitorKey, u"SpoolPath", u"C:\\spool"); }

  SC_HANDLE openService() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceW(manager, product::kServiceName, SERVICE_ALL_ACCESS);
    CloseServiceHandle(manager);
    return service;
  }

  template <typename Predicate>
  std::vector<SERVICE_STATUS> waitForHistory(Predicate done) {
    for (;;) {
      auto history = platform::services::statusHistory(product::kServiceName);
      if (done(history)) return history;
      Sleep(5);
    }
  }

  static bool reached(const std::vector<SERVICE_STATUS>& history, DWORD state) {
    for (const auto& s : history)
      if (s.dwCurrentState == state) return true;
    return false;
  }

  testsupport::ServiceManagerProcess manager_{5000, 10000};
};

TEST_F(ServiceProcess, RegistersAndRemovesItselfWithTheManager) {
  runProgram("-is");
  SC_HANDLE service = openService();
  ASSERT_NE(service, nullptr);
  CloseServiceHandle(service);
  EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Velmora", u"ImagePath"),
            u"c:\\Velmorasrv.exe");
  EXPECT_EQ(regGetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Velmora", u"Type"), 0x110u);
  EXPECT_EQ(regGetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Velmora", u"Start"),
            static_cast<DWORD>(SERVICE_AUTO_START));
  runProgram("-ds");
  EXPECT_EQ(openService(), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(ServiceProcess, CommandLineOutsideTheManager) {
  int code = -1;
  EXPECT_EQ(runProgram("/?", &code), "-z run in foreground\n");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(runProgram("unknown", &code), "");  // the dispatcher fails quietly outside the manager
  EXPECT_EQ(code, 0);
  EXPECT_EQ(runProgram("-z -z", &code), "");
  EXPECT_EQ(code, 0);

  regDeleteValue(HKEY_LOCAL_MACHINE, kRoot, u"ClientPort");
  EXPECT_EQ(runProgram("-z", &code), "regReadConfig error\nInitservice failed, terminating\n");
  EXPECT_EQ(code, 0);
}

TEST_F(ServiceProcess, StartsWhenTheSpoolFolderAppearsAndStopsAfterSavingTheJobs) {
  runProgram("-is");
  SC_HANDLE service = openService();
  ASSERT_NE(service, nullptr);
  // A held job from the last run: loaded at start (the store is consumed)
  // and written back before the stop returns.
  client::JobList held{std::make_shared<client::CPrintJob>()};
  held[0]->setDataFilePath(u"C:\\spool\\held.velmora.x");
  ASSERT_TRUE(client::saveJobList(held, "C:\\jobs"));
  const auto store = machineRoot() / "drive_c" / "jobs" / "Velmorajobs.dat";
  ASSERT_TRUE(std::filesystem::exists(store));
  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  // Start pending, the check point advancing while the spool folder is missing.
  waitForHistory([](const auto& h) { return !h.empty() && h.back().dwCheckPoint >= 3; });
  provideSpoolFolder();
  auto history = waitForHistory([](const auto& h) { return reached(h, SERVICE_RUNNING); });
  EXPECT_FALSE(std::filesystem::exists(store));
  DWORD lastCheckPoint = 0;
  for (const auto& s : history) {
    if (s.dwCurrentState == SERVICE_RUNNING) {
      EXPECT_EQ(s.dwCheckPoint, 0u);
      break;
    }
    EXPECT_EQ(s.dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
    EXPECT_GE(s.dwCheckPoint, lastCheckPoint);
    lastCheckPoint = s.dwCheckPoint;
  }
  EXPECT_GE(lastCheckPoint, 3u);

  // A pause is accepted and changes nothing: no status is reported.
  const size_t reports = platform::services::statusHistory(product::kServiceName).size();
  SERVICE_STATUS status{};
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_PAUSE, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(platform::services::statusHistory(product::kServiceName).size(), reports);

  // The pipe: what is not a request, or is a type without a handler in this
  // build, is read whole, gets no reply and is disconnected.
  const std::vector<std::vector<uint8_t>> unanswered = {
      {1, 0, 0},                 // 3 bytes
      {25, 0, 0, 0, 1},          // type 25
      {10, 0, 0, 0, 1},          // types without a meaning
      {11, 0, 0, 0, 1},
      {14, 0, 0, 0, 1},
      {23, 0, 0, 0, 1},
  };
  std::vector<uint8_t> longRequest(6000, 'x');
  longRequest[0] = 0, longRequest[1] = longRequest[2] = longRequest[3] = 0;
  auto cases = unanswered;
  cases.push_back(longRequest);
  for (const auto& message : cases) {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    while ((pipe = CreateFileW(client::kServicePipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr)) == INVALID_HANDLE_VALUE)
      WaitNamedPipeW(client::kServicePipeName, NMPWAIT_WAIT_FOREVER);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &written, nullptr));
    uint8_t reply[16];
    DWORD got = 0;
    EXPECT_FALSE(ReadFile(pipe, reply, sizeof reply, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_EQ(got, 0u);
    CloseHandle(pipe);
  }
  // A second service process cannot serve the pipe while this one holds it.
  // The listener makes its next instance once a worker has taken a client,
  // and the worker may have closed its own before: wait until the name is
  // held by a listening instance again.
  bool listening = false;
  for (int i = 0; i < 1000 && !listening; ++i) {
    listening = WaitNamedPipeW(client::kServicePipeName, 10000);
    if (!listening) Sleep(10);
  }
  ASSERT_TRUE(listening);
  EXPECT_EQ(CreateNamedPipeW(client::kServicePipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0,
                             nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  client::JobList restored;
  EXPECT_EQ(client::loadJobList(restored, "C:\\jobs"), 1u);
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0]->dataFilePath(), u"C:\\spool\\held.velmora.x");
  CloseServiceHandle(service);
}

TEST_F(ServiceProcess, AConfigurationWithoutClientPortStopsWithServiceSpecificCodeOne) {
  regDeleteValue(HKEY_LOCAL_MACHINE, kRoot, u"ClientPort");
  runProgram("-is");
  SC_HANDLE service = openService();
  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  auto history = waitForHistory([](const auto& h) { return reached(h, SERVICE_STOPPED); });
  EXPECT_FALSE(reached(history, SERVICE_RUNNING));
  EXPECT_EQ(history.back().dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
  EXPECT_EQ(history.back().dwServiceSpecificExitCode, 1u);
  CloseServiceHandle(service);
}

}  // namespace
