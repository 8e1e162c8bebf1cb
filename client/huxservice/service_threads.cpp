// Start-up, the main loop, the thread list, the command pipe's listener and
// workers, and the orderly shutdown.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "client/huxservice/background_checks.h"
#include "client/huxservice/chux_service.h"
#include "client/huxservice/queue_ports.h"
#include "client/huxservice/hooked_queues.h"
#include "client/huxservice/job_intake.h"
#include "client/huxservice/queue_hooking.h"
#include "client/huxservice/server_commands.h"
#include "client/huxservice/service_pipe.h"
#include "common/config_store.h"
#include "common/event_log.h"
#include "common/file_helpers.h"
#include "common/opened_printer.h"
#include "common/printer_helpers.h"
#include "common/printer_inventory.h"
#include "common/printer_job_watcher.h"
#include "common/process_helpers.h"
#include "common/product.h"
#include "common/queue_lists.h"
#include "common/queue_records.h"
#include "common/registry_helpers.h"
#include "common/scoped_handle.h"
#include "common/string_helpers.h"

namespace client {
namespace {

constexpr int kStartupSpoolAttempts = 60;
constexpr int kSpoolerAttempts = 30;
constexpr int kShutdownRounds = 140;
constexpr DWORD kShutdownRoundMs = 200;
constexpr DWORD kMainLoopWaitMs = 1000;
constexpr ULONGLONG kWatcherStartMs = 5000;
constexpr int kListenerStopAttempts = 100;
constexpr DWORD kListenerStopWaitMs = 50;

struct PipeWorkerContext {
  std::shared_ptr<ThreadParameters> parameters;
  HANDLE pipe;
};

void serveRequest(CHUXService& service, HANDLE pipe) {
  std::vector<uint8_t> message;
  if (!readWholeMessage(pipe, message) || message.size() < 4) return;
  const uint32_t type = pipecodec::PipeReader(message).u32();
  const MessageTypeEntry& entry = messageType(type);
  if (entry.sender == PipeSender::None) return;
  auto caller = identifyPipeCaller(pipe, service.getAdministratorsGroup());
  if (!caller || !callerMaySend(*caller, entry.sender)) {
    service.writeEventLog(std::string("Refused ") + entry.name + " from a caller who may not send it",
                          EventSinkLevel::Warning);
    return;
  }
  if (!entry.handler) {
    service.writeEventLog(std::string(entry.name) + " (" + std::to_string(message.size()) +
                              " bytes) is not handled by this build; no reply",
                          EventSinkLevel::Information);
    return;
  }
  PipeRequest request(pipe, std::move(message), std::move(*caller));
  entry.handler(service, request);
}

}  // namespace

DWORD WINAPI threadNamedPipeWorker(LPVOID parameter) {
  std::unique_ptr<PipeWorkerContext> context(static_cast<PipeWorkerContext*>(parameter));
  const ScopedHandle pipe(context->pipe);
  try {
    if (g_service) serveRequest(*g_service, context->pipe);
  } catch (...) {
    // A malformed request or a failed conversion ends this request only.
  }
  DisconnectNamedPipe(pipe.get());
  return 1;
}

DWORD WINAPI threadNamedPipeListener(LPVOID parameter) {
  auto parameters = *static_cast<std::shared_ptr<ThreadParameters>*>(parameter);
  delete static_cast<std::shared_ptr<ThreadParameters>*>(parameter);
  CHUXService& service = *g_service;
  const bool secured = service.osMajor_ > 5 || (service.osMajor_ == 5 && service.osMinor_ >= 1);
  DWORD openMode = PIPE_ACCESS_DUPLEX | (secured ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  while (parameters->shutdown == 0) {
    ScopedHandle pipe(CreateNamedPipeW(kServicePipeName, openMode,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                       kServicePipeBufferSize, kServicePipeBufferSize, 0,
                                       secured ? &service.pipeSecurity_ : nullptr));
    openMode &= ~FILE_FLAG_FIRST_PIPE_INSTANCE;
    if (!pipe) {
      service.writeEventLog("The service command pipe could not be created; the service runs without it",
                            EventSinkLevel::Error);
      return 0;
    }
    const BOOL connected = ConnectNamedPipe(pipe.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    if (!connected) continue;
    // A client that got the instance has written its message, and is served
    // even when the stop has begun: a port monitor takes a written hand-over
    // as done. The shutdown waits for this listener to end before it waits
    // for the workers, so the service object is there for both.
    auto* context = new PipeWorkerContext{parameters, pipe.get()};
    HANDLE worker = CreateThread(nullptr, 0, threadNamedPipeWorker, context, 0, nullptr);
    if (!worker) {
      delete context;
      continue;
    }
    static_cast<void>(pipe.release());  // the worker's now
    service.recordThread(worker, kThreadPipeWorker);
  }
  return 0;
}

void CHUXService::recordThread(HANDLE thread, int kind) {
  ScopedServiceLock lock(threadListLock());
  threads_.push_back({ScopedHandle(thread), kind, {}, {}});
}

namespace {

bool isFollowPrintThreadOf(const ThreadEntry& entry, const std::u16string& queueUuid) {
  return (entry.kind == kThreadFollowPrint || entry.kind == kThreadFollowPrintOther) && entry.queueUuid == queueUuid;
}

}  // namespace

void CHUXService::registerRedundancyThread(ThreadEntry entry) {
  const HANDLE thread = entry.thread.get();
  bool waits = false;
  {
    ScopedServiceLock registration(followPrintThreadLock());
    ScopedServiceLock lock(threadListLock());
    for (const auto& listed : threads_)
      if (isFollowPrintThreadOf(listed, entry.queueUuid)) waits = true;
    threads_.push_back(std::move(entry));
  }
  if (!waits) ResumeThread(thread);
}

void CHUXService::finishRedundancyThread(const std::u16string& queueUuid) {
  HANDLE next = nullptr;
  {
    ScopedServiceLock registration(followPrintThreadLock());
    ScopedServiceLock lock(threadListLock());
    auto ended = std::find_if(threads_.begin(), threads_.end(),
                              [&](const ThreadEntry& entry) { return isFollowPrintThreadOf(entry, queueUuid); });
    if (ended != threads_.end()) threads_.erase(ended);
    for (const auto& listed : threads_) {
      if (isFollowPrintThreadOf(listed, queueUuid)) {
        next = listed.thread.get();
        break;
      }
    }
  }
  // Resuming a thread that already runs changes nothing: only the first
  // waiting one of the queue was suspended.
  if (next) ResumeThread(next);
}

namespace {

HANDLE startStartupThread(CHUXService& service, LPTHREAD_START_ROUTINE routine, LPVOID parameter, const char* name,
                          bool foreground) {
  HANDLE thread = CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
  if (thread) return thread;
  if (foreground) std::printf("_beginthreadex %s failed\n", name);
  service.writeEventLog(std::string("_beginthreadex ") + name + " failed", EventSinkLevel::Error);
  return nullptr;
}

}  // namespace

bool CHUXService::startRecordedThread(LPTHREAD_START_ROUTINE routine, const char* name, int kind, bool foreground) {
  auto* parameter = new std::shared_ptr<ThreadParameters>(parameters_);
  HANDLE thread = startStartupThread(*this, routine, parameter, name, foreground);
  if (!thread) {
    delete parameter;
    return false;
  }
  ScopedServiceLock lock(threadListLock());
  threads_.push_back({ScopedHandle(thread), kind, {}, {}});
  ++startupThreadCount_;
  return true;
}

bool CHUXService::startWorkerThread(LPTHREAD_START_ROUTINE routine, LPVOID parameter, const char* name, int kind,
                                    bool foreground) {
  HANDLE thread = startStartupThread(*this, routine, parameter, name, foreground);
  if (!thread) return false;
  recordThread(thread, kind);
  return true;
}

bool CHUXService::startBackgroundThread(LPTHREAD_START_ROUTINE routine, const char* name, int kind,
                                        bool foreground) {
  if (!startRecordedThread(routine, name, kind, foreground)) return false;
  // The thread list's handle is closed when the thread is reaped; the
  // shutdown waits on a handle of its own.
  ScopedServiceLock lock(threadListLock());
  ScopedHandle own;
  if (DuplicateHandle(GetCurrentProcess(), threads_.back().thread.get(), GetCurrentProcess(), own.receive(), 0, FALSE,
                      DUPLICATE_SAME_ACCESS))
    backgroundThreads_.push_back(std::move(own));
  return true;
}

bool CHUXService::startBackgroundChecks(bool foreground) {
  if (settings_.testPrintInterval &&
      !startBackgroundThread(threadTestPrint, "threadTestPrint", kThreadListener, foreground))
    return false;
  return startBackgroundThread(threadMonitorServerContactTimeout, "threadMonitorServerContactTimeout",
                               kThreadWatchdog, foreground) &&
         startBackgroundThread(threadJobExistOnServerCheck, "threadJobExistOnServerCheck", kThreadPipeListener,
                               foreground);
}

void CHUXService::startPrinterJobWatchers() {
  if (!machineMonitorJobs()) return;
  PrinterList printers;
  printers.fill(PRINTER_ENUM_LOCAL, 1, 1, 1, 1, 1, 1);
  // Start-up goes on once every watcher follows its printer (or has ended,
  // or a few seconds have passed), so that a job printed after start-up
  // is seen.
  std::vector<std::pair<HANDLE, HANDLE>> starting;  // the watcher, its event
  for (size_t i = 0; i < printers.size(); ++i) {
    const CPrinterInventory& printer = printers[i];
    if (isQueuePrinter(printer.getPrinterName())) continue;
    auto* args = new PrinterJobWatcherArgs(
        makePrinterJobWatcherArgs(printer, settings_.serverAddress, settings_.serverPort));
    args->stop = parameters_->stopEvent();
    ScopedHandle following(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    args->following = following.get();
    ScopedHandle watcher(CreateThread(nullptr, 0, threadMonitorPrinter, args, 0, nullptr));
    if (!watcher) {
      delete args;
      continue;
    }
    // Not in the thread list; the shutdown waits for it with the
    // background threads.
    ScopedServiceLock lock(threadListLock());
    if (following) starting.emplace_back(watcher.get(), following.get());
    backgroundThreads_.push_back(std::move(watcher));
    if (following) watcherEvents_.push_back(std::move(following));
  }
  const ULONGLONG deadline = GetTickCount64() + kWatcherStartMs;
  for (const auto& [watcher, following] : starting) {
    const ULONGLONG now = GetTickCount64();
    const HANDLE either[] = {following, watcher};
    WaitForMultipleObjects(2, either, FALSE, now < deadline ? static_cast<DWORD>(deadline - now) : 0);
  }
}

void CHUXService::stopBackgroundThreads() {
  parameters_->signalStop();
  // Each ends at its next wait; one in a server request ends with the
  // request's time-outs.
  for (const ScopedHandle& thread : backgroundThreads_) WaitForSingleObject(thread.get(), INFINITE);
  backgroundThreads_.clear();
  // A watcher sets its event at most once, before it can end.
  watcherEvents_.clear();
}

void CHUXService::checkSpooler() {
  int failures = 0;
  for (; failures < kSpoolerAttempts; ++failures) {
    if (OpenedPrinter(nullptr, SERVER_READ)) break;
    Sleep(retryIntervalMs_);
  }
  if (failures == kSpoolerAttempts) {
    reportServiceEvent(EventSinkLevel::Error,
                 "Spooler is not responding after 30 seconds, will still start, but functionality will be impaired!");
  } else if (failures > 4) {
    reportServiceEvent(EventSinkLevel::Warning, "Spooler was not responding, delayed startup completion " +
                                              std::to_string(failures) + " seconds");
  }
}

namespace {

struct MigrationParameters {
  QueueWork* work;
  unsigned logMask;
  bool bidiPort, revertToUuidPorts, bidiPortOnFollowPrint;
};

DWORD WINAPI threadMigratePorts(LPVOID parameter) {
  std::unique_ptr<MigrationParameters> p(static_cast<MigrationParameters*>(parameter));
  auto migrate = [&](int mode, bool toPrinterName) {
    if (toPrinterName)
      p->work->migratePorts(p->logMask, mode, {kMonitorOwn, kPortTypeAny}, {kMonitorStandardTcp, kPortTypePrinterName});
    else if (p->revertToUuidPorts)
      p->work->migratePorts(p->logMask, mode, {kMonitorStandardTcp, kPortTypePrinterName}, {kMonitorOwn, kPortTypeUuid});
    else
      p->work->migratePorts(p->logMask, mode, {kMonitorOwn, kPortTypeVelmora}, {kMonitorOwn, kPortTypeUuid});
  };
  migrate(0, p->bidiPort);
  migrate(1, p->bidiPortOnFollowPrint);
  return 0;
}

}  // namespace

void CHUXService::configureFirstStart() {
  if (isServiceConfigured()) return;
  const ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (manager) {
    const ScopedServiceHandle service(OpenServiceW(manager.get(), product::kServiceName, SERVICE_ALL_ACCESS));
    if (service) {
      if (osMajor_ == 5 && (osMinor_ == 1 || osMinor_ == 2))
        ChangeServiceConfigW(service.get(), SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_NO_CHANGE,
                             SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      const bool handoff = settings_.handoffPort != 0;
      SC_ACTION actions[3] = {{SC_ACTION_RESTART, 500}, {SC_ACTION_RESTART, 500},
                              {handoff ? SC_ACTION_RESTART : SC_ACTION_NONE, handoff ? 500u : 0u}};
      SERVICE_FAILURE_ACTIONSW failure{handoff ? 0u : 86400u, nullptr, nullptr, 3, actions};
      ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
    }
  }
  createQueueNamedPorts();
  setServiceConfigured();
}

bool CHUXService::startListenerThreadsAndWaitForShutdown(HANDLE* stopSemaphore, bool foreground) {
  parameters_->shutdown = 0;
  applyServerUuidReplacement();
  chooseClientUniqueId();

  if (spoolFolder_.empty()) readSpoolFolder(kStartupSpoolAttempts, false, nullptr, nullptr);
  if (spoolFolder_.empty()) {
    reportServiceEvent(EventSinkLevel::Error, "Unable to read spoolpath, terminating.");
    saveJobList();
    ExitProcess(1);
  }
  if (!isFolderWritable(spoolFolder_)) {
    reportServiceEvent(EventSinkLevel::Error,
                 "Unable to perform test write to spoolpath (" + wideToUtf8(spoolFolder_) + "), terminating.");
    saveJobList();
    ExitProcess(1);
  }
  checkSpooler();

  const unsigned logMask = (settings_.logInformational ? 2 : 0) | (settings_.logError ? 8 : 0) |
                           (settings_.logWarning ? 4 : 0);
  auto migration = std::make_unique<MigrationParameters>(MigrationParameters{
      queueWork_.get(), logMask, settings_.bidiPort, settings_.revertToUuidPorts, settings_.bidiPortOnFollowPrint});
  if (startDetachedThread(threadMigratePorts, migration.get()))
    static_cast<void>(migration.release());  // the thread's now

  const bool started = startServiceThreads(foreground);
  if (started) {
    startPrinterJobMonitors();
    startPrinterJobWatchers();
    configureFirstStart();
    if (foreground) {
      std::printf("Velmora startup successful\n\nNote: if we are not running as the LOCAL SYSTEM user (as we do when "
                  "running as a service) config preferences(DEVMODE) will not be applied to \"Printing Defaults\"\n");
      std::fflush(stdout);
    }
    redundancySync();

    while (WaitForSingleObject(*stopSemaphore, kMainLoopWaitMs) == WAIT_TIMEOUT) reapFinishedThreads();
  }
  shutdown();
  return started;
}

// The service's own threads, in start-up order. The first that cannot be
// started ends start-up: no later one is started and the service does not
// run; the shutdown then ends the ones that started.
bool CHUXService::startServiceThreads(bool foreground) {
  // Taken before the command pipe can add jobs that are still being registered.
  auto restored = std::make_unique<JobList>(unregisteredJobs(*this));
  if (!startRecordedThread(threadNamedPipeListener, "threadNamedPipeListener", kThreadPipeListener, foreground))
    return false;
  {
    // Its own handle: the shutdown waits for this thread to end.
    ScopedServiceLock lock(threadListLock());
    DuplicateHandle(GetCurrentProcess(), threads_.back().thread.get(), GetCurrentProcess(), &pipeListener_, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  }
  scanJobFolder();
  if (!startWorkerThread(threadRegisterRestoredJobs, restored.get(), "threadRegisterRestoredJobs", kThreadRegistration,
                         foreground))
    return false;
  static_cast<void>(restored.release());  // the thread's now
  if (!startRecordedThread(threadClientListenSocket, "threadClientListenSocket", kThreadListener, foreground))
    return false;
  if (settings_.rawListenPort &&
      !startRecordedThread(threadClientListenSocketRAW, "threadClientListenSocketRAW", kThreadListener, foreground))
    return false;
  if (settings_.handoffPort == settings_.clientPort) settings_.handoffPort = 0;
  if (settings_.handoffPort && !startRecordedThread(threadClientListenSocketHandoffOnly,
                                                    "threadClientListenSocketHandoffOnly", kThreadHandoffListener,
                                                    foreground))
    return false;
  return startBackgroundChecks(foreground);
}

bool CHUXService::machineMonitorJobs() const {
  return regGetDword(HKEY_LOCAL_MACHINE, product::kRegistryRoot, u"MonitorJobs") != 0;
}

void CHUXService::reapFinishedThreads() {
  ScopedServiceLock lock(threadListLock());
  for (auto it = threads_.begin(); it != threads_.end();) {
    DWORD code = STILL_ACTIVE;
    const bool followPrint = it->kind == kThreadFollowPrint || it->kind == kThreadFollowPrintOther;
    if (!followPrint && GetExitCodeThread(it->thread.get(), &code) && code != static_cast<DWORD>(STILL_ACTIVE)) {
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

void CHUXService::shutdown() {
  // The background threads end first: the watchdog's decisions use the
  // follow-print list, which the shutdown closes. Their stop sets the
  // shutdown flag.
  stopBackgroundThreads();
  stopAcceptingPipeClients();
  purgeHookedPrinters();
  // The list's end: its writer stops and it is written out now. It is not
  // freed yet, since command workers still running may add to it; the
  // service object's destruction writes what they add.
  followPrintList_->close();
  waitForThreads();
  removeTemporaryDriverFolders();
}

// The command pipe stops taking clients before its clients stop being
// read: the listener, woken by a connection of the service's own, serves
// what it has accepted and ends, and the pipe's name is gone. A port monitor
// then finds no service and keeps its job queued.
void CHUXService::stopAcceptingPipeClients() {
  const HANDLE listener = std::exchange(pipeListener_, nullptr);
  if (!listener) return;
  const ScopedHandle owned(listener);
  for (int attempt = 0; attempt < kListenerStopAttempts; ++attempt) {
    // Busy or absent, the pipe needs no waking: the listener sees the flag
    // before it makes another instance.
    ScopedHandle(CreateFileW(kServicePipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr))
        .reset();
    if (WaitForSingleObject(listener, kListenerStopWaitMs) != WAIT_TIMEOUT) break;
  }
  DWORD code = STILL_ACTIVE;
  if (!GetExitCodeThread(listener, &code) || code == static_cast<DWORD>(STILL_ACTIVE))
    writeEventLog("The command pipe's listener did not end at the stop", EventSinkLevel::Warning);
}

bool CHUXService::hasRunningThreads() {
  ScopedServiceLock lock(threadListLock());
  for (const auto& entry : threads_) {
    const bool worker = entry.kind != kThreadListener && entry.kind != kThreadHandoffListener &&
                        entry.kind != kThreadPipeListener;
    DWORD code = STILL_ACTIVE;
    if (worker && GetExitCodeThread(entry.thread.get(), &code) && code == static_cast<DWORD>(STILL_ACTIVE)) return true;
  }
  return false;
}

void CHUXService::purgeHookedPrinters() {
  std::vector<std::u16string> monitored;
  {
    ScopedServiceLock lock(threadListLock());
    for (const auto& control : jobMonitors_) monitored.push_back(control->printerName);
  }
  for (const auto& printer : monitored) stopPrinterJobMonitor(printer);
  std::vector<std::u16string> queues;
  listLocalQueuesWithPrinter(queues);
  for (const auto& queue : queues) {
    if (!queueRestoreDataExists(queue)) continue;
    const std::u16string printer = getQueuePrinterName(queue);
    // Only the spooler jobs that the job list does not hold are purged: the
    // held ones are paused there and released after the next start.
    queueWork_->purgePrinterJobs(printer, heldSpoolerJobsOf(*this, printer));
  }
}

// At most 140 rounds of 200 ms while a thread other than the long-lived
// listeners still runs: every worker that uses the service object counts,
// whichever of start-up's threads have ended meanwhile.
void CHUXService::waitForThreads() {
  for (int round = 0; round < kShutdownRounds && hasRunningThreads(); ++round) Sleep(kShutdownRoundMs);
  reapFinishedThreads();
}

void CHUXService::removeTemporaryDriverFolders() {
  std::u16string folder = settings_.driverDirectory;
  const std::u16string tail = std::u16string(u"\\") + product::kMakerFolder + u" Client\\driverpackages";
  if (folder.find(tail) == std::u16string::npos) return;
  if (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  for (int level = 0; level < 3; ++level) {
    if (!RemoveDirectoryW(folder.c_str())) return;
    const size_t slash = folder.find_last_of(u'\\');
    if (slash == std::u16string::npos) return;
    folder.resize(slash);
  }
}

}  // namespace client
