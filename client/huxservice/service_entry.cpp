// The program entry: the command line, the service's main function and
// control handler, the two semaphores between the handler and the main loop,
// and registering and removing the service.
#include "client/huxservice/service_entry.h"

#include <cstdio>
#include <memory>

#include "client/huxservice/chux_service.h"
#include "common/event_log.h"
#include "common/file_helpers.h"
#include "common/mdump.h"
#include "common/product.h"
#include "common/scoped_handle.h"

namespace client {
namespace {

SERVICE_STATUS g_status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 7, 0, 0, 1, 5000};
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
HANDLE g_stopSemaphore = CreateSemaphoreW(nullptr, 0, 1, nullptr);
HANDLE g_doneSemaphore = CreateSemaphoreW(nullptr, 0, 1, nullptr);

void report(DWORD state) {
  g_status.dwCurrentState = state;
  if (g_statusHandle) SetServiceStatus(g_statusHandle, &g_status);
}

void reportStoppedWithError() {
  g_status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
  g_status.dwServiceSpecificExitCode = 1;
  report(SERVICE_STOPPED);
}

std::unique_ptr<MiniDumper> makeDumper(const CHUXService& service, double minimumFreePercent) {
  if (service.getMdumpType() == -1) return nullptr;
  return std::make_unique<MiniDumper>(product::kServiceEventSource, getModuleFileName(),
                                      getFileVersionString(getModulePath()), static_cast<DWORD>(service.getMdumpType()),
                                      minimumFreePercent, 1, reportToEventLog);
}

// The stop request of a foreground run: Ctrl+C or the end of the console
// (SIGINT, SIGTERM) stops it as the control handler stops the service. A
// closing console ends the process as soon as its handler returns, so once
// the orderly shutdown has saved the jobs the handler ends it with the
// service's own exit code.
BOOL foregroundControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_CLOSE_EVENT && event != CTRL_SHUTDOWN_EVENT) return FALSE;
  ReleaseSemaphore(g_stopSemaphore, 1, nullptr);
  WaitForSingleObject(g_doneSemaphore, INFINITE);
  ExitProcess(0);
}

// Ends the service object's life after its run: destroying it saves the job
// list. When a worker still runs after the shutdown's wait, the object stays
// for the rest of the process (which ends right after), so that the worker
// never touches freed state; the job list is saved all the same.
void retire(std::unique_ptr<CHUXService> service) {
  if (!service->hasRunningThreads()) return;
  service->saveJobList();
  static_cast<void>(service.release());
}

int runInForeground() {
  std::unique_ptr<CHUXService> service;
  try {
    service = std::make_unique<CHUXService>(true, nullptr, nullptr);
  } catch (...) {
    std::printf("Initservice failed, terminating\n");
    std::fflush(stdout);
    // Scripts and supervisors that run the service in the foreground see
    // the failure, as the manager does through the service-specific code.
    ExitProcess(1);
  }
  g_service = service.get();
  auto dumper = makeDumper(*service, 0.0);
  SetConsoleCtrlHandler(foregroundControl, TRUE);
  const bool started = service->startListenerThreadsAndWaitForShutdown(&g_stopSemaphore, true);
  g_service = nullptr;
  retire(std::move(service));
  dumper.reset();
  ReleaseSemaphore(g_doneSemaphore, 1, nullptr);
  return started ? 0 : 1;
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  g_statusHandle = RegisterServiceCtrlHandlerW(nullptr, serviceControlHandler);
  report(SERVICE_START_PENDING);
  std::unique_ptr<CHUXService> service;
  try {
    service = std::make_unique<CHUXService>(false, g_statusHandle, &g_status);
  } catch (...) {
    reportStoppedWithError();
    return;
  }
  g_service = service.get();
  g_status.dwCheckPoint = 0;
  report(SERVICE_RUNNING);
  auto dumper = makeDumper(*service, 5.0);
  const bool stopRequested = service->startListenerThreadsAndWaitForShutdown(&g_stopSemaphore, false);
  g_service = nullptr;
  retire(std::move(service));
  dumper.reset();
  // Start-up that could not start its threads has shut down on its own; no
  // control handler reports the stop then.
  if (!stopRequested) reportStoppedWithError();
  ReleaseSemaphore(g_doneSemaphore, 1, nullptr);
}

void messageBox(const char16_t* text, UINT style) { MessageBoxW(nullptr, text, product::kServiceName, style); }

}  // namespace

void WINAPI serviceControlHandler(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      report(SERVICE_STOP_PENDING);
      ReleaseSemaphore(g_stopSemaphore, 1, nullptr);
      WaitForSingleObject(g_doneSemaphore, INFINITE);
      report(SERVICE_STOPPED);
      break;
    case SERVICE_CONTROL_INTERROGATE:
      report(g_status.dwCurrentState);
      break;
    default:
      break;
  }
}

int registerService() {
  WCHAR path[260];
  const std::u16string binary = std::u16string(u"c:\\") + product::kServiceName + u"srv.exe";
  std::copy(binary.c_str(), binary.c_str() + binary.size() + 1, path);
  const ScopedServiceHandle manager(OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    messageBox(u"Failed to register service (OpenSCManager failed)", MB_ICONERROR);
    return 0;
  }
  const ScopedServiceHandle service(CreateServiceW(manager.get(), product::kServiceName, product::kServiceDisplayName, SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
                                     SERVICE_ERROR_NORMAL, path, nullptr, nullptr, nullptr, nullptr, nullptr));
  const int result = service ? 1 : 0;
  messageBox(service ? u"Service registration succeeded" : u"Failed to register service",
             service ? MB_OK : MB_ICONERROR);
  return result;
}

int deleteService() {
  const ScopedServiceHandle manager(OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    messageBox(u"Failed to delete service (OpenSCManager failed)", MB_ICONERROR);
    return 0;
  }
  const ScopedServiceHandle service(OpenServiceW(manager.get(), product::kServiceName, SERVICE_ALL_ACCESS));
  int result = 0;
  if (!service) {
    messageBox(u"Failed to delete service (OpenService failed)", MB_ICONERROR);
  } else if (!DeleteService(service.get())) {
    messageBox(u"Failed to delete service", MB_ICONERROR);
  } else {
    messageBox(u"Service deleted", MB_OK);
    result = 1;
  }
  return result;
}

int serviceProgramMain(int argc, LPWSTR* argv) {
  const std::u16string argument = argc == 2 ? std::u16string(argv[1]) : std::u16string();
  if (argc == 2 && argument == u"-z") return runInForeground();
  if (argc == 2 && argument == u"/?") {
    std::printf("-z run in foreground\n");
    return 0;
  }
  if (argc == 2 && argument == u"-is") {
    registerService();
    return 0;
  }
  if (argc == 2 && argument == u"-ds") {
    deleteService();
    return 0;
  }
  WCHAR name[64];
  std::copy(product::kServiceName, product::kServiceName + std::char_traits<char16_t>::length(product::kServiceName) + 1,
            name);
  const SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
  StartServiceCtrlDispatcherW(table);
  return 0;
}

}  // namespace client
