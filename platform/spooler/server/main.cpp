// The spooler process: loads the registered port monitors, serves the
// spooler API to every process of the machine root until SIGTERM or SIGINT,
// then lets the ports finish their current write and shuts the monitors
// down. Started by the service manager it runs as the service "Spooler",
// which its stop control ends.
//
// STANDIN_SPOOLER_RETRY_MS sets how long a job whose port failed waits
// before it is tried again (5000 ms by default); as a service, the
// parameter-change control reads it again.
#include <platform/service_protocol.h>
#include <platform/shipped_monitors.h>
#include <platform/stop_signals.h>
#include <winerror.h>
#include <winreg.h>
#include <winsvc.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "despooler.h"
#include "dispatcher.h"
#include "job_queue.h"
#include "monitor_host.h"

namespace {

void applyRetryInterval() {
  if (const char* value = std::getenv("STANDIN_SPOOLER_RETRY_MS"))
    platform::spooler::JobQueue::instance().setRetryInterval(std::chrono::milliseconds(std::max(0L, std::atol(value))));
}

// A machine hive that cannot be read; a missing key is no fault.
DWORD registryError() {
  HKEY key = nullptr;
  const LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM", 0, KEY_READ, &key);
  if (rc == ERROR_SUCCESS) RegCloseKey(key);
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<DWORD>(rc);
}

// The spooler's life: the operations, the job queue and the monitors, then
// the socket; stopping undoes it in the reverse order.
class Spooler {
 public:
  Spooler()
      : server_(platform::spooler::socketPath(),
                [this](platform::IpcConnection& connection, const platform::Bytes& request) {
                  return dispatcher_.dispatch(connection, request);
                }) {
    platform::spooler::registerDirectoryOps(dispatcher_);
    platform::spooler::registerPrinterOps(dispatcher_);
    platform::spooler::registerPrinterSecurityOps(dispatcher_);
    platform::spooler::registerDriverOps(dispatcher_);
    platform::spooler::registerPrinterDataOps(dispatcher_);
    platform::spooler::registerPortOps(dispatcher_);
    platform::spooler::registerJobOps(dispatcher_);
    platform::spooler::registerChangeOps(dispatcher_);
  }

  // 0 once it serves; else why it cannot.
  DWORD start() {
    // Printers, ports, drivers and monitors live in the registry: over a
    // hive that cannot be read the spooler would answer every caller with
    // nothing, as if nothing were installed.
    if (const DWORD error = registryError()) {
      std::fprintf(stderr, "spoolsv: the registry cannot be read (error %lu)\n", static_cast<unsigned long>(error));
      return error;
    }
    // The ports are there before the first caller can ask for them.
    applyRetryInterval();
    platform::spooler::JobQueue::instance().start();
    platform::spooler::registerShippedMonitors();
    platform::spooler::MonitorHost::instance().loadRegistered();
    if (server_.start()) return ERROR_SUCCESS;
    std::fprintf(stderr, "spoolsv: cannot serve %s (is another spooler running?)\n",
                 platform::spooler::socketPath().c_str());
    platform::spooler::MonitorHost::instance().shutdown();
    return ERROR_ALREADY_EXISTS;
  }

  void stop() {
    platform::spooler::Despooler::instance().shutdown();
    server_.stop();
    platform::spooler::MonitorHost::instance().shutdown();
  }

 private:
  platform::spooler::Dispatcher dispatcher_;
  platform::IpcServer server_;
};

// As a service of the service manager: the manager's stop control, or a
// stop signal, ends it.
std::mutex g_stopMutex;
std::condition_variable g_stopRequested;
bool g_stop = false;
SERVICE_STATUS_HANDLE g_status = nullptr;

void requestStop() {
  std::lock_guard lock(g_stopMutex);
  g_stop = true;
  g_stopRequested.notify_all();
}

void report(DWORD state, DWORD exitCode = 0) {
  const DWORD accepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE;
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, accepted, exitCode,
                        0, 0, state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0u : 3000u};
  SetServiceStatus(g_status, &status);
}

void controlHandler(DWORD control) {
  if (control == SERVICE_CONTROL_PARAMCHANGE) applyRetryInterval();
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN) return;
  report(SERVICE_STOP_PENDING);
  requestStop();
}

void serviceMain(DWORD, LPWSTR*) {
  g_status = RegisterServiceCtrlHandlerW(nullptr, controlHandler);
  report(SERVICE_START_PENDING);
  Spooler spooler;
  if (const DWORD error = spooler.start()) {
    report(SERVICE_STOPPED, error);
    return;
  }
  report(SERVICE_RUNNING);
  {
    std::unique_lock lock(g_stopMutex);
    g_stopRequested.wait(lock, [] { return g_stop; });
  }
  spooler.stop();
  report(SERVICE_STOPPED);
}

}  // namespace

int main() {
  const sigset_t stopSignals = platform::blockStopSignals();
  if (std::getenv(platform::services::kServiceNameVariable)) {
    // Started by the service manager.
    std::thread([stopSignals] {
      platform::waitForStopSignal(stopSignals);
      requestStop();
    }).detach();
    WCHAR name[] = u"Spooler";
    SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
  }
  Spooler spooler;
  if (spooler.start() != ERROR_SUCCESS) return 1;
  platform::waitForStopSignal(stopSignals);
  spooler.stop();
  return 0;
}
