// The service process's side: the dispatcher that runs a service's main
// function and passes it the manager's controls, and SetServiceStatus.
#include <errhandlingapi.h>
#include <platform/service_protocol.h>
#include <platform/text.h>
#include <winerror.h>
#include <winsvc.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

using platform::WireReader;
using platform::WireWriter;

// The one service this process runs for the manager.
struct ServiceState {
  std::mutex mutex;
  std::u16string name;
  LPHANDLER_FUNCTION handler = nullptr;
  LPHANDLER_FUNCTION_EX handlerEx = nullptr;
  LPVOID context = nullptr;
  bool dispatching = false;
};

ServiceState& state() {
  static auto* instance = new ServiceState;
  return *instance;
}

// The one status handle a process hands out.
SERVICE_STATUS_HANDLE theStatusHandle() { return reinterpret_cast<SERVICE_STATUS_HANDLE>(&state()); }

void runHandler(DWORD control) {
  LPHANDLER_FUNCTION handler;
  LPHANDLER_FUNCTION_EX handlerEx;
  LPVOID context;
  {
    std::lock_guard lock(state().mutex);
    handler = state().handler;
    handlerEx = state().handlerEx;
    context = state().context;
  }
  try {
    if (handlerEx) handlerEx(control, 0, nullptr, context);
    else if (handler) handler(control);
  } catch (...) {
    // A handler's exception must not take down the dispatcher.
  }
}

bool connectDispatcher(const std::u16string& name) {
  WireWriter request;
  request.u32(platform::services::kOpDispatcherConnect).text(name);
  return platform::services::call(request).ok;
}

}  // namespace

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable) {
  if (!serviceTable || !serviceTable[0].lpServiceName || !serviceTable[0].lpServiceProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only a process that the manager started as a service may dispatch.
  const char* started = std::getenv(platform::services::kServiceNameVariable);
  if (!started || !*started) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  const std::u16string name = platform::toUtf16(started);
  {
    std::lock_guard lock(state().mutex);
    if (state().dispatching) {
      SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
      return FALSE;
    }
    state().dispatching = true;
    state().name = name;
  }
  if (!connectDispatcher(name)) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }

  // The service's main function runs on a thread of its own; this thread
  // becomes the control thread.
  std::thread mainThread([main = serviceTable[0].lpServiceProc, argument = name]() mutable {
    LPWSTR argv[] = {argument.data(), nullptr};
    try {
      main(1, argv);
    } catch (...) {
    }
  });
  mainThread.detach();

  // Controls arrive here, one at a time; the dispatcher returns when the
  // service has reported that it stopped.
  platform::IpcClient controls(platform::services::socketPath());
  for (;;) {
    WireWriter request;
    request.u32(platform::services::kOpWaitControl).text(name);
    auto reply = platform::callWithReply(controls, request, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    if (!reply.ok) break;  // the manager went away
    WireReader r(reply.payload);
    const uint32_t control = r.u32();
    if (control == platform::services::kControlExit) break;
    if (control == 0) continue;
    runHandler(control);
    WireWriter done;
    done.u32(platform::services::kOpControlDone).text(name);
    platform::callWithReply(controls, done, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  }
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR serviceName, LPHANDLER_FUNCTION_EX handler,
                                                    LPVOID context) {
  std::lock_guard lock(state().mutex);
  if (!state().dispatching) {
    SetLastError(ERROR_SERVICE_NOT_IN_EXE);
    return nullptr;
  }
  // A process that runs one service may register without a name.
  if (serviceName && *serviceName && !platform::equalsNoCase(serviceName, state().name)) {
    SetLastError(ERROR_SERVICE_NOT_IN_EXE);
    return nullptr;
  }
  state().handlerEx = handler;
  state().context = context;
  return theStatusHandle();
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR serviceName, LPHANDLER_FUNCTION handler) {
  SERVICE_STATUS_HANDLE h = RegisterServiceCtrlHandlerExW(serviceName, nullptr, nullptr);
  if (h) {
    std::lock_guard lock(state().mutex);
    state().handler = handler;
  }
  return h;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status) {
  if (statusHandle != theStatusHandle() || !state().dispatching) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!status) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  std::u16string name;
  {
    std::lock_guard lock(state().mutex);
    name = state().name;
  }
  WireWriter request;
  request.u32(platform::services::kOpSetStatus).text(name);
  platform::services::writeStatus(request, *status);
  auto reply = platform::services::call(request);
  SetLastError(reply.error);
  return reply.ok ? TRUE : FALSE;
}
