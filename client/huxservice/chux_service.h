// The service object: every setting, the values learnt from the system at
// start, the pipe security, the process-wide locks, the job list and the
// thread list. One instance per process, made by the service's main function
// or the foreground run.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "client/huxservice/inf_model_catalog.h"
#include "client/huxservice/job_store.h"
#include "client/huxservice/print_job.h"
#include "client/huxservice/queue_work.h"
#include "common/redundancy_list.h"
#include "common/event_log.h"
#include "common/scoped_handle.h"
#include "common/service_settings.h"

namespace client {

// Thread kinds of the thread list.
enum ThreadKind : int {
  kThreadJobMonitor = 0,
  kThreadHookedJob = 1,
  kThreadPipeWorker = 2,
  kThreadConnectionWorker = 3,
  kThreadListener = 4,
  kThreadHandoffListener = 5,
  kThreadPipeListener = 6,
  kThreadFollowPrint = 7,
  kThreadFollowPrintOther = 8,  // counted with kind 7, never recorded by this service
  kThreadPrintWorker = 9,       // a release's worker; the shutdown waits for it too
  kThreadWatchdog = 10,
  kThreadRegistration = 11,  // registers the restored jobs that have no server job UUID
};

struct ThreadEntry {
  ScopedHandle thread;
  int kind = 0;
  std::u16string printerName;  // kind 0
  std::u16string queueUuid;    // kind 7
};

// What the long-lived threads read: the shutdown flag. It lives as long as
// any thread holds it, so a thread still blocked when the service object is
// gone reads it safely and does nothing more.
struct ThreadParameters {
  ThreadParameters();  // makes the stop event
  ThreadParameters(const ThreadParameters&) = delete;
  ThreadParameters& operator=(const ThreadParameters&) = delete;

  // Waits up to `milliseconds` for the stop; true once the service stops.
  // The background threads wait here between their rounds, so that the
  // stop ends them at once.
  bool waitForStop(DWORD milliseconds) const;
  void signalStop();
  HANDLE stopEvent() const { return stop_.get(); }

  std::atomic<uint8_t> shutdown{0};

 private:
  ScopedHandle stop_;  // manual reset, set with the shutdown flag
};

// A critical section created with the spin count the service uses. It is
// never deleted: a thread that outlives the service's run may still enter
// it (the service object is then kept until the process ends).
//
// It knows the thread that holds it, so that a function whose callers must
// hold it checks that in debug builds: assert(lock.heldByThisThread()).
class ServiceLock {
 public:
  ServiceLock() = default;
  bool create();
  void enter() {
    EnterCriticalSection(&section_);
    noteEntered();
  }
  bool tryEnter() {
    if (!TryEnterCriticalSection(&section_)) return false;
    noteEntered();
    return true;
  }
  void leave() {
    if (--depth_ == 0) owner_.store(0, std::memory_order_relaxed);
    LeaveCriticalSection(&section_);
  }
  bool heldByThisThread() const { return owner_.load(std::memory_order_relaxed) == GetCurrentThreadId(); }

 private:
  // The section may be entered again by its owner; only the outermost
  // entry and leave change the owner.
  void noteEntered() {
    if (depth_++ == 0) owner_.store(GetCurrentThreadId(), std::memory_order_relaxed);
  }

  CRITICAL_SECTION section_{};
  std::atomic<DWORD> owner_{0};  // 0: no thread; no thread has id 0
  unsigned depth_ = 0;           // changed only by the thread that holds the section
};

class ScopedServiceLock {
 public:
  explicit ScopedServiceLock(ServiceLock& lock) : lock_(lock) { lock_.enter(); }
  ~ScopedServiceLock() { lock_.leave(); }
  ScopedServiceLock(const ScopedServiceLock&) = delete;
  ScopedServiceLock& operator=(const ScopedServiceLock&) = delete;

 private:
  ServiceLock& lock_;
};

class CHUXService;

// The job list lock, held while one job of the list changes: when it is
// released, the job's stored fields are made durable in the job store (the
// record is taken under the lock and written after it, so that other jobs
// need not wait for the disk). A job that left the store meanwhile (removed
// under this lock) stays out of it.
class ScopedJobChange {
 public:
  ScopedJobChange(CHUXService& service, CPrintJob& job);
  ~ScopedJobChange();
  ScopedJobChange(const ScopedJobChange&) = delete;
  ScopedJobChange& operator=(const ScopedJobChange&) = delete;

 private:
  CHUXService& service_;
  CPrintJob& job_;
  ServiceLock& lock_;
};

struct JobMonitorControl;

class CHUXService : public SeenSpoolerJobs {
 public:
  // Throws the failure text (const char*) when a required part cannot be
  // had; in the foreground it prints the text first.
  CHUXService(bool foreground, SERVICE_STATUS_HANDLE statusHandle, SERVICE_STATUS* status,
              std::unique_ptr<QueueWork> queueWork = nullptr);
  ~CHUXService() override;  // saves the job list
  CHUXService(const CHUXService&) = delete;
  CHUXService& operator=(const CHUXService&) = delete;

  // Start-up, the main loop and the shutdown. True after an orderly
  // shutdown on a stop request; false when start-up could not start a
  // thread, after the shutdown that then follows all the same.
  bool startListenerThreadsAndWaitForShutdown(HANDLE* stopSemaphore, bool foreground);
  void reapFinishedThreads();

  // 1 information, 2 warning, 3 error, each switched by its setting; any
  // other level is information without a switch.
  // Written only when the service's setting for the level is on.
  void writeEventLog(const std::string& message, EventSinkLevel level);
  int nextLprJobNumber();
  // Writes the whole job list as the store of a stopped service; false,
  // with an event, when it could not (the jobs stay durable all the same).
  bool saveJobList();
  // The job store of the running service, under the job list lock: a job
  // that joins the list is stored, one that changes (ScopedJobChange) is
  // stored again, one that leaves it is unstored.
  void storeJob(CPrintJob& job);
  void storeChangedJob(CPrintJob& job);
  void unstoreJob(CPrintJob& job);
  // storeJob (prepareStoredJob with `changed` false) and storeChangedJob
  // in two steps: the record is taken under the job list lock and written
  // after it is released (JobStore::prepare).
  PendingRecord prepareStoredJob(CPrintJob& job, bool changed);
  void writeStoredJob(PendingRecord record);

  // SeenSpoolerJobs
  void forget(DWORD spoolerJobId) override;

  const ServiceSettings& settings() const { return settings_; }
  // Who may open the page probe's pipes: the local system account only.
  SECURITY_ATTRIBUTES* probePipeSecurity() { return &probePipeSecurity_; }
  std::u16string getSpoolPath() const { return spoolFolder_; }
  std::u16string getComputerName() const { return computerName_; }
  std::u16string getAccountDomain() const { return accountDomain_; }
  std::u16string getLocaleName() const { return settings_.localeName; }
  DWORD getOsMajorVersion() const { return osMajor_; }
  DWORD getOsMinorVersion() const { return osMinor_; }
  WORD getServicePackMajor() const { return servicePackMajor_; }
  WORD getServicePackMinor() const { return servicePackMinor_; }
  WORD getProcessorArchitecture() const { return processorArchitecture_; }
  BYTE getProductType() const { return productType_; }
  uint16_t getClientPort() const { return settings_.clientPort; }
  int32_t getMdumpType() const { return settings_.mdumpType; }
  std::vector<std::u16string> getServerList() const { return servers_; }
  const std::u16string& getAdministratorsGroup() const { return administratorsGroup_; }
  // The Windows ntprint.inf, whose models are the machine's inbox drivers.
  const std::u16string& getNtprintInfPath() const { return ntprintInfPath_; }
  // A model of the inbox drivers read at start, without regard to case.
  bool isModelInNtprintInf(const std::u16string& model) const { return ntprintModels_.hasModel(model); }
  // This computer's identity towards the servers, chosen at start-up; empty
  // when no kind of the configured list gave one.
  const std::string& getClientUniqueId() const { return clientUniqueId_; }
  const volatile uint8_t* shutdownFlag() const;
  // The shutdown has begun: no request is retried and no job is decided
  // about any more; what is in hand is kept for the next start.
  bool isStopping() const { return parameters_->shutdown != 0; }
  // Waits the time unless the shutdown begins first; false when it has.
  bool waitUnlessStopping(DWORD milliseconds) const;
  // After the shutdown: whether a thread that uses the service object may
  // still run. The object must then outlive the service's run.
  bool hasRunningThreads();
  size_t jobCount();
  size_t threadCount();

  // The process-wide locks. Whoever holds more than one takes them in this
  // order, never another: redundancy synchronisation (11), job list (2),
  // follow-print thread (4), thread list (5), queue installation (3), queue
  // registry (6), LPR job number (1), in-progress names (7).
  // The follow-print list's own lock is a leaf: no other lock is taken while
  // it is held. No network or pipe call is made under the job list lock.
  ServiceLock& redundancySyncLock() { return locks_[11]; }
  ServiceLock& jobListLock() { return locks_[2]; }
  ServiceLock& followPrintThreadLock() { return locks_[4]; }
  ServiceLock& threadListLock() { return locks_[5]; }
  ServiceLock& queueInstallLock() { return locks_[3]; }
  ServiceLock& queueRegistryLock() { return locks_[6]; }
  ServiceLock& lprLock() { return locks_[1]; }
  ServiceLock& activeNamesLock() { return locks_[7]; }
  ServiceLock& eventLogLock() { return locks_[10]; }
  JobList& jobList() { return jobs_; }
  QueueWork& queueWork() { return *queueWork_; }
  // The queues whose reinstallation runs, guarded by the in-progress names
  // lock: true when the name was not there and has been added.
  bool addActiveName(const std::u16string& queueUuid);
  void removeActiveName(const std::u16string& queueUuid);

  // Moves the queues of each (old, new) server pair of the ";"-separated
  // list to the new server when that server is configured; true when at
  // least one queue moved. An empty list or an odd number of parts moves
  // nothing.
  bool replaceServerUuids(const std::u16string& list);

  // A job made from a request, appended to the job list, with its data file
  // and server job UUID.
  std::shared_ptr<CPrintJob> createJob(const std::u16string& userName, const std::u16string& document,
                                       const std::string& serverAddress, uint16_t serverPort,
                                       const std::u16string& dataFilePath, const std::string& serverJobUuid,
                                       uint8_t exemptFromServerTimeout);
  // The first job with the server job UUID; null when none, and for an
  // empty UUID, which names no job.
  std::shared_ptr<CPrintJob> findJobByUuid(const std::string& serverJobUuid);
  // The index of the job object in the job list, -1 when it is not listed
  // (removed meanwhile); the job at an index, null past the end. A caller
  // that acts on the answer holds the job list lock.
  int findJobIndex(const std::shared_ptr<CPrintJob>& job);
  std::shared_ptr<CPrintJob> jobAt(size_t index);
  // True when the job list holds a job with the server job UUID, or a held
  // job file of that UUID lies in the spool folder and a job was made for
  // it (for the default server, exempt from the server time-out). A UUID
  // that is not one plain name never names a file.
  bool ensureJobForUuid(const std::string& serverJobUuid);
  // Appends a started worker to the thread list.
  void recordThread(HANDLE thread, int kind);

  // Follow-print printing: one worker per queue at a time, in start order.
  // False when the worker's thread cannot be made; the job then stays as it
  // is.
  bool startRedundancyPrintThread(const std::shared_ptr<CPrintJob>& job);
  // Records a suspended follow-print worker and resumes it at once when no
  // other follow-print worker of its queue is listed.
  void registerRedundancyThread(ThreadEntry entry);
  // The ending worker of the queue leaves the list; the next waiting one of
  // the queue is resumed.
  void finishRedundancyThread(const std::u16string& queueUuid);
  // Reports the jobs decided without their server to every configured
  // server and removes the reported ones; the jobs of servers that are no
  // longer configured are removed unreported.
  void redundancySync();
  void redundancySyncServer(const std::u16string& server);
  bool showFollowPrintSuccessBalloon() const { return successBalloon_; }
  bool showFollowPrintFailureBalloon() const { return failureBalloon_; }

  // Set once the follow-print list has been written out for a follow-print
  // choice; cleared by every server command that shows the server is in
  // contact again.
  bool redundancyFlag() const { return redundancyFlag_ != 0; }
  void setRedundancyFlag() { redundancyFlag_ = 1; }
  void clearRedundancyFlag() { redundancyFlag_ = 0; }
  // The printers the servers offered for follow-print printing, in the
  // machine hive; made with the service object and destroyed with it.
  RedundancyList& followPrintList() { return *followPrintList_; }
  // Adopts the held job files of the spool folder that the job list does
  // not know.
  void scanJobFolder();
  void followRenamedDataFiles();
  // Hooked printers: one spooler job monitor per printer, started when the
  // printer opens and recorded in the thread list; the stop ends it while
  // it waits. False when nothing was started or no monitor was found.
  bool startPrinterJobMonitor(const std::u16string& printerName);
  bool stopPrinterJobMonitor(const std::u16string& printerName);
  void startPrinterJobMonitors();  // one for the printer of every local queue
  // With "MonitorJobs" on, one printer job watcher for every local printer
  // that is no queue's; they end with the stop.
  void startPrinterJobWatchers();
  // Whether the job list holds the spooler job.
  bool isSpoolerJobKnown(DWORD spoolerJobId);
  // Adds the id to the seen spooler jobs; false when it was there already.
  bool markSpoolerJobSeen(DWORD spoolerJobId);
  // A held job for a paused job of a hooked printer, appended to the job
  // list; none when the printer is no product queue's.
  std::shared_ptr<CPrintJob> createJobFromSpoolerJob(const PRINTER_INFO_2W& printer, const JOB_INFO_2W& spoolerJob,
                                                     DWORD spoolerJobId);
  std::shared_ptr<ThreadParameters> threadParameters() const { return parameters_; }

  // One pass of the job-exists check: each job older than the age (since
  // it was last asked about) is asked about at its server, and dropped when
  // the server does not know it. Ends early when the service stops.
  void jobExistOnServerCheck(uint32_t ageSeconds, const ThreadParameters& parameters);

 private:
  friend DWORD WINAPI threadNamedPipeListener(LPVOID parameter);
  friend DWORD WINAPI threadNamedPipeWorker(LPVOID parameter);

  void readSpoolFolder(int attempts, bool foreground, SERVICE_STATUS_HANDLE statusHandle, SERVICE_STATUS* status);
  bool startRecordedThread(LPTHREAD_START_ROUTINE routine, const char* name, int kind, bool foreground);
  // A thread of start-up that ends on its own (not counted as one of the
  // long-lived ones): recorded, so that the shutdown waits for it.
  bool startWorkerThread(LPTHREAD_START_ROUTINE routine, LPVOID parameter, const char* name, int kind,
                         bool foreground);
  // Starts every recorded long-lived thread of start-up in its order; false
  // at the first that cannot be started, which ends start-up. A new thread
  // of start-up is started here, through startRecordedThread.
  bool startServiceThreads(bool foreground);
  // A recorded thread that ends with the stop and that the shutdown waits
  // for, before anything it uses goes.
  bool startBackgroundThread(LPTHREAD_START_ROUTINE routine, const char* name, int kind, bool foreground);
  bool startBackgroundChecks(bool foreground);
  void stopBackgroundThreads();
  void shutdown();
  void stopAcceptingPipeClients();
  void waitForThreads();
  void removeTemporaryDriverFolders();
  void configureFirstStart();
  void checkSpooler();
  void applyServerUuidReplacement();
  void chooseClientUniqueId();
  void purgeHookedPrinters();
  bool machineMonitorJobs() const;

  ServiceSettings settings_;
  std::vector<std::u16string> servers_;
  bool successBalloon_ = false, failureBalloon_ = false;
  std::u16string spoolFolder_;
  std::u16string computerName_;
  std::u16string accountDomain_;
  std::u16string ntprintInfPath_;
  InfModelCatalog ntprintModels_;  // filled at start, only read afterwards
  std::u16string administratorsGroup_;
  std::string clientUniqueId_;
  DWORD osMajor_ = 0, osMinor_ = 0;
  WORD servicePackMajor_ = 0, servicePackMinor_ = 0, processorArchitecture_ = 0;
  BYTE productType_ = 0;
  DWORD retryIntervalMs_ = 1000;
  SECURITY_ATTRIBUTES pipeSecurity_{};
  SECURITY_ATTRIBUTES probePipeSecurity_{};

  // The nine critical sections, indexed by their numbers 1 to 7, 10 and 11.
  ServiceLock locks_[12];
  ServiceLock seenJobsLock_;

  int lprJobCounter_ = 1;
  JobList jobs_;
  std::unique_ptr<JobStore> jobStore_;
  std::vector<DWORD> seenSpoolerJobs_;
  std::vector<std::u16string> activeNames_;
  std::vector<ThreadEntry> threads_;
  std::vector<std::shared_ptr<JobMonitorControl>> jobMonitors_;  // guarded by the thread list lock
  // Duplicates of the background threads' handles, closed once they ended.
  std::vector<ScopedHandle> backgroundThreads_;
  std::vector<ScopedHandle> watcherEvents_;  // each printer job watcher's "following"
  size_t startupThreadCount_ = 0;
  std::shared_ptr<ThreadParameters> parameters_;
  HANDLE pipeListener_ = nullptr;  // the command pipe's listener, until the shutdown has seen it end
  std::atomic<uint8_t> redundancyFlag_{0};
  std::unique_ptr<RedundancyList> followPrintList_;
  std::unique_ptr<QueueWork> queueWork_;
};

// A DWORD under the product's machine key; a missing value reads as 0,
// which then means the fallback. Test machines shorten the service's fixed
// waits this way.
DWORD machineDword(const char16_t* name, DWORD fallback);

// An event of the service written straight to the event-log sink, whatever
// the log switches say.
void reportServiceEvent(EventSinkLevel level, const std::string& message);

// The one service object of the process, for the threads and the control
// handler; null while there is none.
extern CHUXService* g_service;

}  // namespace client
