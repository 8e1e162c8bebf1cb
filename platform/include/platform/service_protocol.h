// The service control manager stand-in's calls: the manager API and the
// service processes' dispatchers talk to the manager process (services.exe)
// with platform::IpcClient; the reply form is the spooler's (BOOL result,
// last error, results).
#pragma once

#include <platform/ipc.h>
#include <platform/wire.h>
#include <winsvc.h>

#include <chrono>
#include <filesystem>
#include <vector>

namespace platform::services {

enum Op : uint32_t {
  // The manager API.
  kOpOpenService = 1,      // name, access -> exists
  kOpCreateService = 2,    // record
  kOpDeleteService = 3,    // name
  kOpChangeConfig = 4,     // name, type, start, error, optional path, optional display name
  kOpSetFailureActions = 5,  // name, reset period, actions
  kOpStartService = 6,     // name, arguments
  kOpControlService = 7,   // name, control -> status
  kOpQueryStatus = 8,      // name -> status
  kOpStatusHistory = 9,    // name -> every status the service reported, in order
  // A service process's dispatcher.
  kOpDispatcherConnect = 20,  // name, pid
  kOpWaitControl = 21,        // name -> control code, 0 for none yet, or kControlExit
  kOpControlDone = 22,        // name
  kOpSetStatus = 23,          // name, status
};

// The dispatcher is told to return when the service has stopped.
inline constexpr uint32_t kControlExit = 0xffffffff;

// The variable through which the manager names the service it starts.
inline constexpr const char* kServiceNameVariable = "STANDIN_SERVICE_NAME";

std::filesystem::path socketPath();

using Reply = CallReply;

// Sends a request on this thread's connection; no manager running gives a
// failed reply with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT for dispatcher
// calls and RPC_S_SERVER_UNAVAILABLE for the others.
Reply call(const WireWriter& request);

void writeStatus(WireWriter& w, const SERVICE_STATUS& status);
SERVICE_STATUS readStatus(WireReader& r);

// Every status the service reported since the manager started it, for tests
// and scripts; empty when the manager does not know the service.
std::vector<SERVICE_STATUS> statusHistory(const std::u16string& serviceName);

}  // namespace platform::services
