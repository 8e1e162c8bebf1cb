/*
 * This test runs the spooler as a service under a service manager process. It creates and starts
 * the service, waits until it reports running, makes a spooler call and sends a control, then
 * stops it and checks its exit code. Start and stop are both requests that finish later, so the
 * state is polled after each.
 */
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <platform/paths.h>
#include <platform/service_protocol.h>
#include <winerror.h>
#include <winspool.h>
#include <winsvc.h>

#include <chrono>
#include <thread>

#include "support/platform_process.h"
#include "support/wait.h"

namespace {

TEST(SpoolerService, TheServiceManagerStartsAndStopsTheSpooler) {
  testsupport::ServiceManagerProcess manager(5000, 5000);
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr);
  // The quotes keep a path with spaces together as one program name in the service's command line.
  const std::u16string path = u"\"" + platform::windowsPath(SPOOLSV_PATH) + u"\"";
  SC_HANDLE service = CreateServiceW(scm, u"Spooler", u"Print Spooler", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr) << GetLastError();
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();

  // Running: the spooler API answers.
  SERVICE_STATUS status{};
  // The spooler call below needs the running state, which StartServiceW does not wait for.
  ASSERT_TRUE(testsupport::eventually(
      [&] { return QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING; }));
  BYTE folder[512];
  DWORD needed = 0;
  EXPECT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, folder, sizeof folder, &needed));
  // It takes the parameter-change control that follows a restart.
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_PARAMCHANGE, &status)) << GetLastError();

  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(testsupport::eventually(
      [&] { return QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED; }));
  // status still holds the last answer from the polling, so this is the exit code reported with
  // the stopped state.
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  CloseServiceHandle(service);
  CloseServiceHandle(scm);
}

}  // namespace
