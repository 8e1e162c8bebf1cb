/*
 * Runs services as child processes and answers the requests that handle() decodes. A service's
 * configuration lives in its stored record, its live state in a Runtime entry under mutex_.
 * startService spawns the program and waits for its dispatcherConnect; controlService queues a
 * control, which the program fetches with waitControl and confirms with controlDone, while
 * setStatus reports its state. These waits share the condition variable changed_, so a woken
 * waiter has to test its own condition again. A separate thread in reapLoop notices ended
 * processes, and onProcessExit then completes deletions and applies the failure actions.
 */
#include "manager.h"

#include <platform/machine_root.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <winerror.h>

#include <cstdlib>
#include <cstring>

#include "service_records.h"

// The manager's own environment, which launch copies for each service.
extern char** environ;

namespace platform::services {
namespace {

using Clock = std::chrono::steady_clock;

// Rights that change the system: only administrators (root) hold them.
constexpr DWORD kManagerWriteRights = SC_MANAGER_CREATE_SERVICE | SC_MANAGER_LOCK | SC_MANAGER_MODIFY_BOOT_CONFIG;
// openService tests the requested access against these, so other users can still open a service to
// query or interrogate it.
constexpr DWORD kServiceWriteRights = SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                                      SERVICE_USER_DEFINED_CONTROL | 0x00010000 /* DELETE */ |
                                      0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */;

// Goes by the user id of the connection's peer, not by anything the request says.
bool isAdministrator(const IpcConnection& c) { return c.peer.uid == 0; }

// Service names are compared without regard to case, so every lookup in services_ must use this
// key.
std::u16string keyOf(const std::u16string& name) { return upcase(name); }

// The program and arguments of an image path: a quoted program, or the
// longest prefix up to a space that names an existing file, else the text
// up to the first space; the arguments are the rest split at spaces.
std::vector<std::string> commandOf(const std::u16string& imagePath, std::string* program) {
  std::u16string exe, rest;
  if (!imagePath.empty() && imagePath[0] == u'"') {
    // For "C:\a b\s.exe" -k x the closing quote is at index 13, so the program is the 12
    // characters between the quotes and the rest is " -k x". Without a closing quote, everything
    // after the first one is the program.
    const size_t close = imagePath.find(u'"', 1);
    exe = imagePath.substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1);
    rest = close == std::u16string::npos ? u"" : imagePath.substr(close + 1);
  } else {
    exe = imagePath;
    // Prefixes are tried from the shortest on, and the first that names a regular file wins. For
    // C:\a b\s.exe -x that means C:\a first, then C:\a b\s.exe, with -x left as the rest.
    for (size_t space = imagePath.find(u' '); space != std::u16string::npos; space = imagePath.find(u' ', space + 1)) {
      auto host = hostPath(imagePath.substr(0, space));
      std::error_code ec;
      if (host && std::filesystem::is_regular_file(*host, ec)) {
        exe = imagePath.substr(0, space);
        rest = imagePath.substr(space + 1);
        break;
      }
    }
    // No prefix matched. The whole text may still be a file with spaces in its path and no
    // arguments; only if it is not does the cut fall at the first space.
    if (exe == imagePath) {
      auto host = hostPath(imagePath);
      std::error_code ec;
      if (!(host && std::filesystem::is_regular_file(*host, ec))) {
        const size_t space = imagePath.find(u' ');
        exe = imagePath.substr(0, space);
        rest = space == std::u16string::npos ? u"" : imagePath.substr(space + 1);
      }
    }
  }
  // A path with no host equivalent leaves the program empty, which launch reports as a file not
  // found.
  auto host = hostPath(exe);
  *program = host ? host->string() : std::string();
  // The first argument is the program's host path, by the usual convention for argv[0].
  std::vector<std::string> arguments = {*program};
  std::string word;
  // Going byte by byte is enough, as no part of a multi-byte UTF-8 character equals a space. Runs
  // of spaces give no empty arguments, and quotes here have no special meaning.
  for (char c : toUtf8(rest)) {
    if (c == ' ') {
      if (!word.empty()) arguments.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) arguments.push_back(word);
  return arguments;
}

}  // namespace

// The reaper thread starts with the manager and runs until the destructor sets stopping_.
Manager::Manager(Timeouts timeouts) : timeouts_(timeouts), reaper_([this] { reapLoop(); }) {}

Manager::~Manager() {
  {
    // Set under the lock so that a waiting thread cannot miss the change between testing its
    // condition and going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The reaper must end first: it is the thread that adds to restarts_, so only afterwards is the
  // list fixed and can be walked without the lock.
  reaper_.join();
  for (auto& t : restarts_) t.join();
}

// Creates an empty entry if the service has none yet. Callers must hold mutex_.
Manager::Runtime& Manager::runtime(const std::u16string& name) { return services_[keyOf(name)]; }

// Returns null for an unknown or stopped service as well as for a foreign process. Callers must
// hold mutex_, and look again after a wait, since the process may have ended meanwhile.
Manager::Runtime* Manager::runtimeOfCaller(const IpcConnection& c, const std::u16string& name) {
  auto it = services_.find(keyOf(name));
  // Only the process the manager started for a service speaks for it.
  if (it == services_.end() || it->second.pid == 0 || it->second.pid != c.peer.pid) return nullptr;
  return &it->second;
}

// Callers must hold mutex_. The history grows with each report, including repeats of the same
// state.
void Manager::record(Runtime& rt, const SERVICE_STATUS& status) {
  rt.status = status;
  rt.history.push_back(status);
  changed_.notify_all();
}

// Each handler reads its fields before it changes anything, so a malformed request ends in the
// catch below with no state altered.
Bytes Manager::handle(IpcConnection& c, const Bytes& request) {
  try {
    WireReader r(request);
    switch (r.u32()) {
      // The operation number OpenSCManagerW sends.
      case 0: return openManager(c, r);
      case kOpOpenService: return openService(c, r);
      case kOpCreateService: return createService(c, r);
      case kOpDeleteService: return deleteService(c, r);
      case kOpChangeConfig: return changeConfig(c, r);
      case kOpSetFailureActions: return setFailureActions(c, r);
      case kOpStartService: return startService(c, r);
      case kOpControlService: return controlService(c, r);
      case kOpQueryStatus: return queryStatus(r);
      case kOpStatusHistory: return statusHistory(r);
      case kOpDispatcherConnect: return dispatcherConnect(c, r);
      case kOpWaitControl: return waitControl(c, r);
      case kOpControlDone: return controlDone(c, r);
      case kOpSetStatus: return setStatus(c, r);
      default: return failureReply(ERROR_INVALID_FUNCTION);
    }
  } catch (const WireError&) {
    return failureReply(ERROR_INVALID_PARAMETER);
  }
}

Bytes Manager::openManager(const IpcConnection& c, WireReader& r) {
  const DWORD access = r.u32();
  // Only rights that change the system are refused; the reply carries no data, as the handle is
  // made by the client.
  if ((access & kManagerWriteRights) && !isAdministrator(c)) return failureReply(ERROR_ACCESS_DENIED);
  return successReply();
}

Bytes Manager::openService(const IpcConnection& c, WireReader& r) {
  const std::u16string name = r.text();
  const DWORD access = r.u32();
  if (!isValidServiceName(name)) return failureReply(ERROR_INVALID_NAME);
  auto record = readServiceRecord(name);
  if (!record) return failureReply(ERROR_SERVICE_DOES_NOT_EXIST);
  if ((access & kServiceWriteRights) && !isAdministrator(c)) return failureReply(ERROR_ACCESS_DENIED);
  WireWriter w;
  // Sends back the recorded spelling, which the client keeps in its handle.
  w.text(record->name);
  return successReply(w);
}

Bytes Manager::createService(const IpcConnection& c, WireReader& r) {
  ServiceRecord record;
  record.name = r.text();
  record.displayName = r.text();
  record.type = r.u32();
  record.startType = r.u32();
  record.errorControl = r.u32();
  record.imagePath = r.text();
  if (!isAdministrator(c)) return failureReply(ERROR_ACCESS_DENIED);
  if (!isValidServiceName(record.name)) return failureReply(ERROR_INVALID_NAME);
  if (record.imagePath.empty() || record.startType > SERVICE_DISABLED || record.errorControl > SERVICE_ERROR_CRITICAL)
    return failureReply(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(mutex_);
  auto it = services_.find(keyOf(record.name));
  // Tested before the record: a service marked for deletion still has its record until its process
  // ends, and would otherwise be reported as merely existing.
  if (it != services_.end() && it->second.markedForDelete) return failureReply(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (readServiceRecord(record.name)) return failureReply(ERROR_SERVICE_EXISTS);
  if (record.displayName.empty()) record.displayName = record.name;
  if (!writeServiceRecord(record)) return failureReply(ERROR_ACCESS_DENIED);
  // Starts with fresh state, so that no status or history of an earlier service with this name
  // shows through.
  runtime(record.name) = Runtime{};
  return successReply();
}

Bytes Manager::deleteService(const IpcConnection& c, WireReader& r) {
  const std::u16string name = r.text();
  if (!isAdministrator(c)) return failureReply(ERROR_ACCESS_DENIED);
  std::lock_guard lock(mutex_);
  if (!readServiceRecord(name)) return failureReply(ERROR_SERVICE_DOES_NOT_EXIST);
  Runtime& rt = runtime(name);
  if (rt.markedForDelete) return failureReply(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (rt.pid != 0) {
    // Success here means accepted, not gone. Until the process ends, starting, changing or
    // creating a service of this name fails with ERROR_SERVICE_MARKED_FOR_DELETE.
    rt.markedForDelete = true;  // the record goes when the process ends
    return successReply();
  }
  deleteServiceRecord(name);
  // A restart still waiting for its delay finds no entry for this key and gives up.
  services_.erase(keyOf(name));
  return successReply();
}

Bytes Manager::changeConfig(const IpcConnection& c, WireReader& r) {
  const std::u16string name = r.text();
  const DWORD type = r.u32(), startType = r.u32(), errorControl = r.u32();
  std::u16string path, displayName;
  // These flags tell a text that was left out from one that is empty: the first keeps the stored
  // value, the second replaces it.
  const bool hasPath = r.optionalText(&path);
  const bool hasDisplayName = r.optionalText(&displayName);
  if (!isAdministrator(c)) return failureReply(ERROR_ACCESS_DENIED);
  std::lock_guard lock(mutex_);
  auto record = readServiceRecord(name);
  if (!record) return failureReply(ERROR_SERVICE_DOES_NOT_EXIST);
  if (runtime(name).markedForDelete) return failureReply(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (type != SERVICE_NO_CHANGE) record->type = type;
  if (startType != SERVICE_NO_CHANGE) {
    // Leaving halfway is harmless, because the changes so far are in a local copy that is written
    // only at the end.
    if (startType > SERVICE_DISABLED) return failureReply(ERROR_INVALID_PARAMETER);
    record->startType = startType;
  }
  if (errorControl != SERVICE_NO_CHANGE) record->errorControl = errorControl;
  if (hasPath) record->imagePath = path;
  if (hasDisplayName) record->displayName = displayName;
  return writeServiceRecord(*record) ? successReply() : failureReply(ERROR_ACCESS_DENIED);
}

Bytes Manager::setFailureActions(const IpcConnection& c, WireReader& r) {
  const std::u16string name = r.text();
  const uint32_t level = r.u32();
  if (!isAdministrator(c)) return failureReply(ERROR_ACCESS_DENIED);
  std::lock_guard lock(mutex_);
  if (!readServiceRecord(name)) return failureReply(ERROR_SERVICE_DOES_NOT_EXIST);
  // The level decides the layout of the remaining fields: one text for a description, else a reset
  // period, a count and that many pairs of type and delay.
  if (level == SERVICE_CONFIG_DESCRIPTION) {
    return writeDescription(name, r.text()) ? successReply() : failureReply(ERROR_ACCESS_DENIED);
  }
  FailureActions actions;
  actions.resetPeriodSeconds = r.u32();
  for (uint32_t n = r.u32(); n > 0; --n) {
    const auto type = static_cast<SC_ACTION_TYPE>(r.u32());
    actions.actions.push_back({type, r.u32()});
  }
  return writeFailureActions(name, actions) ? successReply() : failureReply(ERROR_ACCESS_DENIED);
}

// Spawns the program and sets the entry to START_PENDING, without waiting for it. Callers must
// hold mutex_ and have made sure that no process is running for the service, as rt.pid is
// overwritten.
DWORD Manager::launch(const std::u16string& name, Runtime& rt, const std::vector<std::u16string>& arguments) {
  auto service = readServiceRecord(name);
  if (!service) return ERROR_SERVICE_DOES_NOT_EXIST;
  std::string program;
  auto argv = commandOf(service->imagePath, &program);
  // Arguments of the start call follow those from the image path.
  for (const auto& a : arguments) argv.push_back(toUtf8(a));
  std::vector<char*> argvPointers;
  // The pointers refer into the strings of argv, which must therefore not change or grow before
  // the spawn.
  for (auto& a : argv) argvPointers.push_back(a.data());
  argvPointers.push_back(nullptr);

  std::vector<std::string> environment;
  // An inherited service name is left out, so that the one appended below is the only one the
  // program sees.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, kServiceNameVariable, std::strlen(kServiceNameVariable)) != 0) environment.push_back(*e);
  // Uses the recorded name, since a restart passes the upper-case key as name.
  environment.push_back(std::string(kServiceNameVariable) + "=" + toUtf8(service->name));
  std::vector<char*> envPointers;
  for (auto& e : environment) envPointers.push_back(e.data());
  envPointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Services start in the system folder, as on Windows.
  const auto systemFolder = hostPath(u"C:\\Windows\\System32");
  if (systemFolder) posix_spawn_file_actions_addchdir_np(&actions, systemFolder->c_str());
  pid_t pid = 0;
  // posix_spawn returns its error directly and does not report it through errno. An empty program
  // is not spawned at all.
  const int rc = program.empty() ? ENOENT
                                 : posix_spawn(&pid, program.c_str(), &actions, nullptr, argvPointers.data(),
                                               envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return rc == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  // From here on requests from this process are accepted as the service's own. The caller's lock
  // holds them back until the entry is complete.
  rt.pid = pid;
  rt.dispatcherConnected = false;
  rt.pendingControls.clear();
  // Replaces the STOPPED status of an earlier run, which waitControl would take as the signal to
  // exit. No controls are accepted yet, and the wait hint is 2000 ms.
  SERVICE_STATUS pending{service->type & ~SERVICE_INTERACTIVE_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 2000};
  record(rt, pending);
  return ERROR_SUCCESS;
}

Bytes Manager::startService(const IpcConnection& c, WireReader& r) {
  const std::u16string name = r.text();
  std::vector<std::u16string> arguments;
  for (uint32_t n = r.u32(); n > 0; --n) arguments.push_back(r.text());
  if (!isAdministrator(c)) return failureReply(ERROR_ACCESS_DENIED);
  // A unique_lock, because the wait below must release the mutex for dispatcherConnect and the
  // reaper to get in.
  std::unique_lock lock(mutex_);
  auto record = readServiceRecord(name);
  if (!record) return failureReply(ERROR_SERVICE_DOES_NOT_EXIST);
  Runtime& rt = runtime(name);
  if (rt.markedForDelete) return failureReply(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (record->startType == SERVICE_DISABLED) return failureReply(ERROR_SERVICE_DISABLED);
  // Goes by the process, not the status: a service that has reported STOPPED but not yet exited
  // still counts as running.
  if (rt.pid != 0) return failureReply(ERROR_SERVICE_ALREADY_RUNNING);
  if (DWORD error = launch(name, rt, arguments); error != ERROR_SUCCESS) return failureReply(error);
  // Remembered so the wait can tell this run from a later one. If the process ends early, the pid
  // changes and the wait stops before its timeout. The entry is looked up anew each time, as it
  // can be erased while the lock is released.
  const pid_t pid = rt.pid;
  // StartServiceW returns once the program has reached its dispatcher.
  const bool connected = changed_.wait_for(lock, timeouts_.start, [&] {
    Runtime& now = runtime(name);
    return now.pid != pid || now.dispatcherConnected;
  });
  // An early exit gives the same error as a program that never reaches its dispatcher.
  if (!connected || !runtime(name).dispatcherConnected) return failureReply(ERROR_SERVICE_REQUEST_TIMEOUT);
  return successReply();
}

Bytes Manager::controlService(const IpcConnection& c, WireReader& r) {
  const std::u16string name = r.text();
  const uint32_t control = r.u32();
  // Interrogating changes nothing, so any user may do it.
  if (control != SERVICE_CONTROL_INTERROGATE && !isAdministrator(c)) return failureReply(ERROR_ACCESS_DENIED);
  // Accepts the codes 1 (stop) to 6 (parameter change); controls a service defines for itself lie
  // above and are refused.
  if (control < SERVICE_CONTROL_STOP || control > SERVICE_CONTROL_PARAMCHANGE)
    return failureReply(ERROR_INVALID_SERVICE_CONTROL);
  std::unique_lock lock(mutex_);
  if (!readServiceRecord(name)) return failureReply(ERROR_SERVICE_DOES_NOT_EXIST);
  Runtime& rt = runtime(name);
  auto statusReply = [&](const SERVICE_STATUS& s) {
    WireWriter w;
    writeStatus(w, s);
    return w;
  };
  if (rt.pid == 0 || !rt.dispatcherConnected || rt.status.dwCurrentState == SERVICE_STOPPED) {
    WireWriter w = statusReply(rt.status);
    Bytes reply = failureReply(ERROR_SERVICE_NOT_ACTIVE);
    // The status goes after the error, where ControlService picks it up for its caller even though
    // the call fails.
    reply.insert(reply.end(), w.bytes().begin(), w.bytes().end());
    return reply;
  }
  const DWORD state = rt.status.dwCurrentState;
  const bool accepted = control == SERVICE_CONTROL_INTERROGATE ||
                        (control == SERVICE_CONTROL_STOP && (rt.status.dwControlsAccepted & SERVICE_ACCEPT_STOP)) ||
                        (control == SERVICE_CONTROL_SHUTDOWN && (rt.status.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN)) ||
                        (control == SERVICE_CONTROL_PARAMCHANGE &&
                         (rt.status.dwControlsAccepted & SERVICE_ACCEPT_PARAMCHANGE)) ||
                        ((control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) &&
                         (rt.status.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE));
  // A service that is starting or stopping takes no control at all, not even interrogate, whatever
  // it says it accepts.
  if (!accepted || state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) {
    WireWriter w = statusReply(rt.status);
    Bytes reply = failureReply(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    reply.insert(reply.end(), w.bytes().begin(), w.bytes().end());
    return reply;
  }
  // The control is handed to the dispatcher; ControlService returns when
  // the handler has returned.
  const uint64_t ticket = rt.controlsDone + rt.pendingControls.size() + 1;
  rt.pendingControls.push_back(control);
  // Wakes waitControl, which otherwise looks again only after its own time limit.
  changed_.notify_all();
  const pid_t pid = rt.pid;
  const bool done = changed_.wait_for(lock, timeouts_.control, [&] {
    Runtime& now = runtime(name);
    return now.pid != pid || now.controlsDone >= ticket;
  });
  // A process that ends while handling the control also counts as done, as its pid no longer
  // matches; only silence for the whole time limit is an error.
  if (!done) return failureReply(ERROR_SERVICE_REQUEST_TIMEOUT);
  return successReply(statusReply(runtime(name).status));
}

Bytes Manager::queryStatus(WireReader& r) {
  const std::u16string name = r.text();
  std::lock_guard lock(mutex_);
  if (!readServiceRecord(name)) return failureReply(ERROR_SERVICE_DOES_NOT_EXIST);
  WireWriter w;
  // A service with a record but no entry yet, such as one not used since the manager started, gets
  // an empty entry here and reports its initial status.
  writeStatus(w, runtime(name).status);
  return successReply(w);
}

Bytes Manager::statusHistory(WireReader& r) {
  const std::u16string name = r.text();
  std::lock_guard lock(mutex_);
  // Looks only at the entries in memory, not at the records, and creates none.
  auto it = services_.find(keyOf(name));
  if (it == services_.end()) return failureReply(ERROR_SERVICE_DOES_NOT_EXIST);
  WireWriter w;
  w.u32(static_cast<uint32_t>(it->second.history.size()));
  for (const auto& s : it->second.history) writeStatus(w, s);
  return successReply(w);
}

Bytes Manager::dispatcherConnect(const IpcConnection& c, WireReader& r) {
  const std::u16string name = r.text();
  std::lock_guard lock(mutex_);
  Runtime* rt = runtimeOfCaller(c, name);
  if (!rt) return failureReply(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  rt->dispatcherConnected = true;
  // Wakes startService, which waits for this flag.
  changed_.notify_all();
  return successReply();
}

Bytes Manager::waitControl(const IpcConnection& c, WireReader& r) {
  const std::u16string name = r.text();
  std::unique_lock lock(mutex_);
  if (!runtimeOfCaller(c, name)) return failureReply(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  // Waits at most 500 ms per request, so the service's program has to ask again and again. The
  // caller is looked up on each check, because its entry can change or vanish while the lock is
  // released.
  changed_.wait_for(lock, std::chrono::milliseconds(500), [&] {
    Runtime* rt = runtimeOfCaller(c, name);
    return !rt || !rt->pendingControls.empty() || rt->status.dwCurrentState == SERVICE_STOPPED || stopping_;
  });
  Runtime* rt = runtimeOfCaller(c, name);
  WireWriter w;
  if (!rt || stopping_) {
    w.u32(kControlExit);
  } else if (!rt->pendingControls.empty()) {
    w.u32(rt->pendingControls.front());
    rt->pendingControls.pop_front();
  } else {
    // 0 means that no control came in time and the program should ask again.
    w.u32(rt->status.dwCurrentState == SERVICE_STOPPED ? kControlExit : 0);
  }
  return successReply(w);
}

Bytes Manager::controlDone(const IpcConnection& c, WireReader& r) {
  const std::u16string name = r.text();
  std::lock_guard lock(mutex_);
  Runtime* rt = runtimeOfCaller(c, name);
  if (!rt) return failureReply(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  // Counts finished controls over the entry's whole life; launch does not reset it. controlService
  // waits for this count to rise.
  ++rt->controlsDone;
  changed_.notify_all();
  return successReply();
}

Bytes Manager::setStatus(const IpcConnection& c, WireReader& r) {
  const std::u16string name = r.text();
  const SERVICE_STATUS status = readStatus(r);
  // States run from 1 (stopped) to 7 (paused). Anything else is refused before it can enter the
  // history.
  if (status.dwCurrentState < SERVICE_STOPPED || status.dwCurrentState > SERVICE_PAUSED)
    return failureReply(ERROR_INVALID_DATA);
  std::lock_guard lock(mutex_);
  Runtime* rt = runtimeOfCaller(c, name);
  if (!rt) return failureReply(ERROR_INVALID_HANDLE);
  record(*rt, status);
  return successReply();
}

// Runs on the reaper thread with mutex_ held, after the process has been collected. Both
// parameters can refer into the entry that is erased below.
void Manager::onProcessExit(const std::u16string& key, Runtime& rt) {
  // Only the last reported status counts, not the exit code: a process that ends without having
  // reported STOPPED has crashed.
  const bool crashed = rt.status.dwCurrentState != SERVICE_STOPPED;
  rt.pid = 0;
  rt.dispatcherConnected = false;
  rt.pendingControls.clear();
  if (crashed) {
    // The service could not report its own end, so a final status is made from its last one, and
    // queries and history show it as stopped.
    SERVICE_STATUS stopped = rt.status;
    stopped.dwCurrentState = SERVICE_STOPPED;
    stopped.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
    stopped.dwCheckPoint = 0;
    record(rt, stopped);
  }
  // Needed for a normal exit too, where no status is recorded, so that waits for this pid end.
  changed_.notify_all();
  if (rt.markedForDelete) {
    deleteServiceRecord(key);
    services_.erase(key);
    // The entry is gone, and key and rt with it, so nothing after this may use them.
    return;
  }
  if (!crashed) return;
  // The failure actions: the n-th failure within the reset period takes
  // the n-th action (the last one repeats).
  const auto actions = readFailureActions(key);
  if (actions.actions.empty()) return;
  const auto now = Clock::now();
  // The period is measured from the previous failure, not from the first. With 60 seconds set, a
  // crash 61 seconds after the last one starts again at the first action.
  if (actions.resetPeriodSeconds && now - rt.lastFailure > std::chrono::seconds(actions.resetPeriodSeconds))
    rt.failures = 0;
  rt.lastFailure = now;
  // With two actions, failures 0 and 1 take the first and second; at 2 the index is min(2, 1) = 1,
  // so the second repeats.
  const SC_ACTION action = actions.actions[std::min<size_t>(rt.failures, actions.actions.size() - 1)];
  ++rt.failures;
  // Other action types are counted as failures but lead to nothing here.
  if (action.Type != SC_ACTION_RESTART) return;
  // The delay runs on a thread of its own, as the reaper must go on watching the other services.
  // The key is copied because the entry may be erased in the meantime.
  restarts_.emplace_back([this, key, delay = action.Delay] {
    std::unique_lock lock(mutex_);
    // The condition tests only stopping_, so the many other notifications on changed_ do not cut
    // the delay short.
    changed_.wait_for(lock, std::chrono::milliseconds(delay), [this] { return stopping_; });
    auto it = services_.find(key);
    // During the delay the service may have been deleted, marked for deletion or started by hand;
    // a second process must not be launched then.
    if (stopping_ || it == services_.end() || it->second.pid != 0 || it->second.markedForDelete) return;
    launch(key, it->second, {});
  });
}

void Manager::reapLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // The end of a child does not notify changed_, so it is polled every 50 ms. There is no
    // condition on this wait: any notification just brings the next pass forward.
    changed_.wait_for(lock, std::chrono::milliseconds(50));
    for (auto it = services_.begin(); it != services_.end();) {
      // Taken beforehand, because onProcessExit may erase the current entry.
      auto next = std::next(it);
      Runtime& rt = it->second;
      int status = 0;
      // Asks for one pid at a time without blocking, so only the manager's services are collected
      // and the lock is not held for long.
      if (rt.pid != 0 && waitpid(rt.pid, &status, WNOHANG) == rt.pid) onProcessExit(it->first, rt);
      it = next;
    }
  }
  // The manager is going away: its services go with it.
  for (auto& [key, rt] : services_)
    if (rt.pid != 0) ::kill(rt.pid, SIGTERM);
}

}  // namespace platform::services
