// The service control manager: service records in the registry under
// SYSTEM\CurrentControlSet\Services, the processes it starts, the controls it
// passes to their dispatchers and every status they report.
#pragma once

#include <platform/ipc.h>
#include <platform/service_protocol.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::services {

struct Timeouts {
  std::chrono::milliseconds start{30000};    // StartServiceW waits this long for the dispatcher
  std::chrono::milliseconds control{30000};  // ControlService waits this long for the handler
};

class Manager {
 public:
  explicit Manager(Timeouts timeouts);
  ~Manager();

  Bytes handle(IpcConnection& connection, const Bytes& request);

 private:
  struct Runtime {
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
    std::vector<SERVICE_STATUS> history;
    pid_t pid = 0;
    bool dispatcherConnected = false;
    std::deque<uint32_t> pendingControls;
    uint64_t controlsDone = 0;
    bool markedForDelete = false;
    unsigned failures = 0;
    std::chrono::steady_clock::time_point lastFailure;
  };

  Bytes openManager(const IpcConnection& c, WireReader& r);
  Bytes openService(const IpcConnection& c, WireReader& r);
  Bytes createService(const IpcConnection& c, WireReader& r);
  Bytes deleteService(const IpcConnection& c, WireReader& r);
  Bytes changeConfig(const IpcConnection& c, WireReader& r);
  Bytes setFailureActions(const IpcConnection& c, WireReader& r);
  Bytes startService(const IpcConnection& c, WireReader& r);
  Bytes controlService(const IpcConnection& c, WireReader& r);
  Bytes queryStatus(WireReader& r);
  Bytes statusHistory(WireReader& r);
  Bytes dispatcherConnect(const IpcConnection& c, WireReader& r);
  Bytes waitControl(const IpcConnection& c, WireReader& r);
  Bytes controlDone(const IpcConnection& c, WireReader& r);
  Bytes setStatus(const IpcConnection& c, WireReader& r);

  // With mutex_ held.
  Runtime& runtime(const std::u16string& name);
  Runtime* runtimeOfCaller(const IpcConnection& c, const std::u16string& name);
  void record(Runtime& rt, const SERVICE_STATUS& status);
  DWORD launch(const std::u16string& name, Runtime& rt, const std::vector<std::u16string>& arguments);

  void reapLoop();
  void onProcessExit(const std::u16string& key, Runtime& rt);

  Timeouts timeouts_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::u16string, Runtime> services_;  // by upper-cased name
  bool stopping_ = false;
  std::vector<std::thread> restarts_;  // pending restarts of failed services
  std::thread reaper_;
};

}  // namespace platform::services
