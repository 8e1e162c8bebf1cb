#include "client/huxservice/spooler_restart.h"

#include <winsvc.h>

#include <thread>

#include "common/config_keys.h"
#include "common/registry_helpers.h"
#include "common/scoped_handle.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char16_t kSpoolerService[] = u"Spooler";
constexpr auto kDefaultTimeout = 60s;
constexpr auto kStopPoll = 100ms;
constexpr auto kPauseBeforeStart = 500ms;
constexpr auto kStartPoll = 500ms;

// Polls the service's state while `waiting` holds, until the deadline; the
// last state read, 0 when it could not be read.
template <typename Predicate>
DWORD pollState(SC_HANDLE service, std::chrono::milliseconds interval, Clock::time_point deadline, Predicate waiting) {
  SERVICE_STATUS status{};
  while (QueryServiceStatus(service, &status) && waiting(status.dwCurrentState) && Clock::now() < deadline)
    std::this_thread::sleep_for(interval);
  return status.dwCurrentState;
}

bool stop(SC_HANDLE service, std::chrono::milliseconds timeout) {
  SERVICE_STATUS status{};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status) && GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
    return false;
  const auto state =
      pollState(service, kStopPoll, Clock::now() + timeout, [](DWORD s) { return s != SERVICE_STOPPED; });
  return state == SERVICE_STOPPED;
}

bool start(SC_HANDLE service, std::chrono::milliseconds timeout) {
  if (!StartServiceW(service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) return false;
  const auto state =
      pollState(service, kStartPoll, Clock::now() + timeout, [](DWORD s) { return s == SERVICE_START_PENDING; });
  if (state != SERVICE_RUNNING) return false;
  // A service takes no control while it is starting, so the spooler is told
  // once it runs; one that ignores the control has read its keys at start.
  SERVICE_STATUS status{};
  ControlService(service, SERVICE_CONTROL_PARAMCHANGE, &status);
  return true;
}

}  // namespace

std::chrono::milliseconds spoolerRestartTimeout() {
  const DWORD seconds = regGetDword(HKEY_LOCAL_MACHINE, config_keys::kRoot, u"SpoolerRestartTimeout");
  return seconds ? std::chrono::seconds(seconds) : kDefaultTimeout;
}

bool restartSpooler(std::chrono::milliseconds timeout) {
  const ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return false;
  const ScopedServiceHandle service(OpenServiceW(manager.get(), kSpoolerService,
                                     SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_PAUSE_CONTINUE));
  if (!service || !stop(service.get(), timeout)) return false;
  std::this_thread::sleep_for(kPauseBeforeStart);
  return start(service.get(), timeout);
}
