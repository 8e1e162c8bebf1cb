// A service for the service manager's tests. Its arguments choose how it
// behaves: "run MARKER" (default) stops when asked and writes MARKER when it
// has stopped; "crash" ends abruptly once running; "fail" reports a
// service-specific failure at start.
#include <windows.h>
#include <winsvc.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::string g_mode = "run";
std::string g_marker;
SERVICE_STATUS_HANDLE g_handle = nullptr;
std::mutex g_mutex;
std::condition_variable g_stop;
bool g_stopRequested = false;

void report(DWORD state, DWORD win32 = 0, DWORD specific = 0) {
  SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, state, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, win32,
                   specific, 0, 0};
  SetServiceStatus(g_handle, &s);
}

void handler(DWORD control) {
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN) return;
  report(SERVICE_STOP_PENDING);
  {
    std::lock_guard lock(g_mutex);
    g_stopRequested = true;
  }
  g_stop.notify_all();
  // The handler returns only when the service is done, as a service that
  // saves its state on the way out does.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!g_marker.empty()) std::ofstream(g_marker) << "stopped";
  report(SERVICE_STOPPED);
}

void serviceMain(DWORD, LPWSTR*) {
  g_handle = RegisterServiceCtrlHandlerW(nullptr, handler);
  report(SERVICE_START_PENDING);
  if (g_mode == "fail") {
    report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 1);
    return;
  }
  report(SERVICE_RUNNING);
  if (g_mode == "crash") {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::_Exit(3);
  }
  std::unique_lock lock(g_mutex);
  g_stop.wait(lock, [] { return g_stopRequested; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_mode = argv[1];
  if (argc > 2) g_marker = argv[2];
  WCHAR name[] = u"";
  SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
