/*
 * Exercises the service API end to end against a manager process that the fixture starts for each
 * of its tests. Services are created with the helper program as their image, and its arguments
 * choose whether it runs, fails or crashes. Results are checked through the API's return values
 * and last errors, through the registry, and through the status history the manager keeps. The
 * last two tests do without the fixture, because they need a process or a machine with no manager
 * behind it.
 */
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <platform/paths.h>
#include <platform/service_protocol.h>
#include <winerror.h>
#include <winreg.h>
#include <winsvc.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/platform_process.h"
#include "support/temp_machine_root.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

// Closes an SC_HANDLE when it goes.
class ScHandle {
 public:
  // Takes ownership of the handle. Copying is deleted because two owners would close the same
  // handle twice.
  explicit ScHandle(SC_HANDLE h = nullptr) : h_(h) {}
  ~ScHandle() {
    if (h_) CloseServiceHandle(h_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  SC_HANDLE h_;
};

// The program path is quoted so that spaces in it do not split it. The arguments are widened one
// char at a time, which is right for ASCII text only.
std::u16string testServicePath(const std::string& arguments) {
  return u"\"" + platform::windowsPath(TEST_SERVICE_PATH) + u"\" " + std::u16string(arguments.begin(), arguments.end());
}

class Services : public ::testing::Test {
 protected:
  // Returns the raw handle, null on failure, and the caller has to wrap it in a ScHandle to have
  // it closed.
  SC_HANDLE create(const char16_t* name, const std::u16string& imagePath, DWORD start = SERVICE_DEMAND_START) {
    return CreateServiceW(manager_.get(), name, u"Test Service", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start,
                          SERVICE_ERROR_NORMAL, imagePath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Waits until the service's history satisfies the predicate.
  template <typename Predicate>
  bool waitForHistory(const std::u16string& name, Predicate predicate) {
    // Every evaluation fetches the history again, so the predicate may run many times and must
    // tolerate an empty history.
    return testsupport::eventually([&] { return predicate(platform::services::statusHistory(name)); });
  }

  // The order of these two members matters: the manager process has to be up before OpenSCManagerW
  // is called, and on the way out the handle is closed before the process object goes.
  testsupport::ServiceManagerProcess process_{3000, 3000};
  ScHandle manager_{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
};

TEST_F(Services, RecordsLiveInTheRegistryWithTheirErrors) {
  ASSERT_TRUE(manager_);
  EXPECT_FALSE(OpenServiceW(manager_.get(), u"Demo", SERVICE_ALL_ACCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  ScHandle created(create(u"Demo", u"c:\\Demosrv.exe"));
  ASSERT_TRUE(created);
  // Differs from the existing name in case alone, so it must count as a duplicate.
  EXPECT_FALSE(create(u"DEMO", u"c:\\other.exe"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Demo", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  WCHAR path[64] = {};
  // The size is in bytes, not characters, and the call replaces it with the length of the data.
  DWORD size = sizeof path, type = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"ImagePath", nullptr, &type, reinterpret_cast<BYTE*>(path), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(path), u"c:\\Demosrv.exe");
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  RegCloseKey(key);

  SC_ACTION restart[] = {{SC_ACTION_RESTART, 500}, {SC_ACTION_NONE, 0}};
  SERVICE_FAILURE_ACTIONSW actions{86400, nullptr, nullptr, 2, restart};
  EXPECT_TRUE(ChangeServiceConfig2W(created.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &actions));
  // Null pointers and SERVICE_NO_CHANGE leave their settings as they are, so this call passes a
  // new service type and nothing else.
  EXPECT_TRUE(ChangeServiceConfigW(created.get(), 0x110, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr));

  ScHandle opened(OpenServiceW(manager_.get(), u"demo", SERVICE_ALL_ACCESS));  // names ignore case
  ASSERT_TRUE(opened);
  // The first handle, created, is still open at this point, yet the record is expected to be gone
  // at once for new opens and from the registry.
  EXPECT_TRUE(DeleteService(opened.get()));
  EXPECT_FALSE(OpenServiceW(manager_.get(), u"Demo", SERVICE_ALL_ACCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Demo", 0, KEY_READ, &key),
            ERROR_SUCCESS);
}

TEST_F(Services, AStopReturnsWhenTheHandlerIsDoneAndTheHistoryShowsEveryStep) {
  const auto marker = testsupport::machineRootPath() / "stopped.marker";
  ScHandle service(create(u"Runner", testServicePath("run " + marker.string())));
  ASSERT_TRUE(service);
  ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
  // A successful start does not mean the service is running yet, so the test waits for that state
  // before it relies on it.
  ASSERT_TRUE(waitForHistory(u"Runner", [](const auto& h) {
    return !h.empty() && h.back().dwCurrentState == SERVICE_RUNNING;
  }));
  EXPECT_FALSE(StartServiceW(service.get(), 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));

  SERVICE_STATUS status{};
  // A control the service did not say it accepts is refused by the manager.
  EXPECT_FALSE(ControlService(service.get(), SERVICE_CONTROL_PARAMCHANGE, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL));
  // The helper's handler sleeps 100 ms, writes the marker and reports stopped before it returns.
  // Had the call not waited for it, the state could still be stop pending and the marker absent.
  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_TRUE(std::filesystem::exists(marker));  // the handler finished before the stop returned

  std::vector<DWORD> states;
  for (const auto& s : platform::services::statusHistory(u"Runner")) states.push_back(s.dwCurrentState);
  // The helper reports start pending once, then running, stop pending and stopped. The other start
  // pending entry does not come from its code.
  const std::vector<DWORD> expected = {SERVICE_START_PENDING, SERVICE_START_PENDING, SERVICE_RUNNING,
                                       SERVICE_STOP_PENDING, SERVICE_STOPPED};
  EXPECT_EQ(states, expected);
  // The predicate ignores the history and uses the wait as a retry loop, since the service need
  // not count as inactive at the very moment the stop returns.
  ASSERT_TRUE(waitForHistory(u"Runner", [&](const auto&) {
    return !ControlService(service.get(), SERVICE_CONTROL_INTERROGATE, &status) &&
           GetLastError() == ERROR_SERVICE_NOT_ACTIVE;
  }));
}

TEST_F(Services, AFailedStartReportsItsServiceSpecificCode) {
  ScHandle service(create(u"Failing", testServicePath("fail")));
  // The start itself succeeds, because it waits for the dispatcher to connect and not for the
  // outcome of the service's main function.
  ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr));
  ASSERT_TRUE(waitForHistory(u"Failing", [](const auto& h) {
    return !h.empty() && h.back().dwCurrentState == SERVICE_STOPPED;
  }));
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service.get(), &status));
  // This exit code says that the real one is in dwServiceSpecificExitCode, where the helper puts
  // 1.
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
  EXPECT_EQ(status.dwServiceSpecificExitCode, 1u);
}

TEST_F(Services, ACrashedServiceIsRestartedByItsFailureActions) {
  ScHandle service(create(u"Crasher", testServicePath("crash")));
  // The first failure takes the first entry, a restart after 50 ms, and the second failure takes
  // the next, which does nothing.
  SC_ACTION restart[] = {{SC_ACTION_RESTART, 50}, {SC_ACTION_NONE, 0}};
  SERVICE_FAILURE_ACTIONSW actions{86400, nullptr, nullptr, 2, restart};
  ASSERT_TRUE(ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &actions));
  ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr));
  // First crash: restarted; second crash: the action is none.
  ASSERT_TRUE(waitForHistory(u"Crasher", [](const auto& h) {
    int aborted = 0;
    // The helper exits without reporting stopped, so a stopped entry with ERROR_PROCESS_ABORTED
    // stands for one crash noticed from outside the service.
    for (const auto& s : h) aborted += s.dwCurrentState == SERVICE_STOPPED && s.dwWin32ExitCode == ERROR_PROCESS_ABORTED;
    return aborted == 2;
  }));
  // Four times the restart delay, so a restart wrongly scheduled after the second crash would have
  // come due by now.
  std::this_thread::sleep_for(200ms);
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service.get(), &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(Services, StartsThatCannotHappenFailWithTheirErrors) {
  // Creating a service does not check that its image exists; the missing file shows up at the
  // start.
  ScHandle missing(create(u"Missing", u"c:\\nowhere\\missing.exe"));
  EXPECT_FALSE(StartServiceW(missing.get(), 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ScHandle disabled(create(u"Disabled", testServicePath("run"), SERVICE_DISABLED));
  EXPECT_FALSE(StartServiceW(disabled.get(), 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DISABLED));
  SERVICE_STATUS status{};
  // The service has never run, so there is nothing to pass the control to.
  EXPECT_FALSE(ControlService(disabled.get(), SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
}

// A plain TEST, so no manager has started this process and the dispatcher has nothing to connect
// to. The empty service main is there just to fill the table, which ends with a null entry.
TEST(ServiceDispatcher, FailsInAProcessTheManagerDidNotStart) {
  WCHAR name[] = u"Anything";
  SERVICE_TABLE_ENTRYW table[] = {{name, [](DWORD, LPWSTR*) {}}, {nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  SERVICE_STATUS status{};
  EXPECT_FALSE(SetServiceStatus(nullptr, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Without the fixture no manager process is started, and the open must fail with an error instead
// of waiting for one.
TEST(ServiceManager, NoManagerRunningIsAnRpcError) {
  EXPECT_FALSE(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
}

}  // namespace
