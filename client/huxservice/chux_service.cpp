/*
 * Builds the service's state from the registry, the system and the job store, then keeps the
 * stored jobs in step with the list in memory. The constructor's order matters: the settings come
 * first because the locale, the pipe security and the job store read them, and the locks exist
 * before anything can enter them. Later changes to a job go through ScopedJobChange, which takes a
 * record under the job list lock and writes it after leaving. The stop is a flag and an event that
 * waiting threads share, and the destructor saves the whole list.
 */
#include "client/huxservice/chux_service.h"

#include <shlobj.h>

#include <cstdio>

#include "common/config_store.h"
#include "common/event_log.h"
#include "common/file_helpers.h"
#include "common/product.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "common/windows_helpers.h"

namespace client {

CHUXService* g_service = nullptr;

// A stored 0 cannot be told from a missing value, so no wait can be switched off this way:
// StartupRetryIntervalms = 50 gives 50, but 0 gives 1000.
DWORD machineDword(const char16_t* name, DWORD fallback) {
  const DWORD value = regGetDword(HKEY_LOCAL_MACHINE, product::kRegistryRoot, name);
  return value ? value : fallback;
}

namespace {

constexpr DWORD kSpinCount = 0x80000400;
// These are the slots of locks_ that get initialised; 0, 8 and 9 are not and must never be
// entered. A new lock needs its number here.
constexpr int kLockNumbers[] = {1, 2, 3, 4, 5, 6, 7, 10, 11};
constexpr int kConstructorSpoolAttempts = 28;

void printLine(bool foreground, const std::string& text) {
  if (!foreground) return;
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// What is thrown is the bare pointer, so the text must be a literal that outlives the unwinding,
// and a handler for std::exception does not catch it.
[[noreturn]] void fail(bool foreground, const char* text) {
  printLine(foreground, text);
  throw text;
}

// The constructor hands this function to the queue work before the object is complete, so
// g_service is looked up at each call and a message without a service is dropped.
void logPendingWork(const std::string& message) {
  if (g_service) g_service->writeEventLog(message, EventSinkLevel::Warning);
}

}  // namespace

// Uses no member and takes no service lock, so it also works while the constructor runs or under
// the job list lock.
void reportServiceEvent(EventSinkLevel level, const std::string& message) {
  reportToEventLog(level, wideToUtf8(product::kServiceEventSource), "CHUXService", "client::CHUXService", 0, message);
}

// Manual reset matters: one SetEvent releases every waiting thread, and later waits return at
// once.
ThreadParameters::ThreadParameters() : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

bool ThreadParameters::waitForStop(DWORD milliseconds) const {
  if (shutdown != 0) return true;
  // Without an event the flag is read once a step.
  if (!stop_) {
    Sleep(milliseconds);
    return shutdown != 0;
  }
  // The flag is read again because a time-out can fall between the two steps of signalStop.
  return WaitForSingleObject(stop_.get(), milliseconds) == WAIT_OBJECT_0 || shutdown != 0;
}

void ThreadParameters::signalStop() {
  // The flag goes first, so a thread woken by the event already sees the shutdown.
  shutdown = 1;
  if (stop_) SetEvent(stop_.get());
}

bool ServiceLock::create() {
  return InitializeCriticalSectionAndSpinCount(&section_, kSpinCount) != FALSE;
}

CHUXService::CHUXService(bool foreground, SERVICE_STATUS_HANDLE statusHandle, SERVICE_STATUS* status,
                         std::unique_ptr<QueueWork> queueWork)
    : parameters_(std::make_shared<ThreadParameters>()), queueWork_(std::move(queueWork)) {
  if (!queueWork_) queueWork_ = std::make_unique<ServiceQueueWork>(logPendingWork);
  flagMultipleServers();
  if (!regReadConfig(settings_)) fail(foreground, "regReadConfig error");
  listServers(servers_);
  successBalloon_ = machineDword(u"ShowRedundancyFollowPrintSuccessBalloon", 0) != 0;
  failureBalloon_ = machineDword(u"ShowRedundancyFollowPrintFailureBalloon", 0) != 0;
  // Test machines shorten the one-second steps of the start-up waits.
  retryIntervalMs_ = machineDword(u"StartupRetryIntervalms", 1000);
  administratorsGroup_ = regGetString(HKEY_LOCAL_MACHINE, product::kRegistryRoot, u"PipeAdministratorsGroup");

  if (!common::resolveLocaleName(&osMajor_, &osMinor_, &servicePackMajor_, &servicePackMinor_,
                                 &processorArchitecture_, &productType_, settings_.localeName, false))
    fail(foreground,
         "the service will not start if Microsoft National Language Support Downlevel APIs 1.0 (nlsdl.dll) is not "
         "installed on XP sp2 when LocaleName registry setting is set to \"auto\"");

  pipeSecurity_.nLength = probePipeSecurity_.nLength = sizeof(SECURITY_ATTRIBUTES);
  if (!makePipeSecurityAttributes(&pipeSecurity_, settings_.pipeSddl)) fail(foreground, "failed to create dacl for named pipe");
  if (!makePipeSecurityAttributes(&probePipeSecurity_, u"D:(A;OICI;GRGWGX;;;SY)"))
    fail(foreground, "failed to create dacl for named pipe saPsParser");

  for (int number : kLockNumbers) {
    if (!locks_[number].create()) {
      printLine(foreground, "InitializeCritical error " + std::to_string(number));
      // The lock number is only in the printed line: a string built here would be gone before the
      // handler read it.
      throw "InitializeCritical error";
    }
    if (number == 1) lprJobCounter_ = 1;
  }
  seenJobsLock_.create();

  DWORD length = 0;
  // The first call only asks for the size. For a three-letter name it gives 4 with the terminator,
  // the buffer gets 5, and assigning through c_str() drops the padding, which would otherwise
  // break comparisons.
  GetComputerNameW(nullptr, &length);
  std::u16string name(length + 1, u'\0');
  DWORD size = length + 1;
  if (GetComputerNameW(name.data(), &size)) computerName_ = name.c_str();

  // The same two calls for the account; a failure leaves the domain empty and start-up goes on.
  DWORD userSize = 0, domainSize = 0;
  getTokenUserAndDomain(nullptr, &userSize, nullptr, &domainSize);
  if (userSize && domainSize) {
    std::u16string user(userSize, u'\0'), domain(domainSize, u'\0');
    if (getTokenUserAndDomain(user.data(), &userSize, domain.data(), &domainSize)) accountDomain_ = domain.c_str();
  }

  WCHAR windows[MAX_PATH] = {};
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, 0, windows)))
    ntprintInfPath_ = std::u16string(windows) + u"\\inf\\ntprint.inf";
  // A machine without it has no inbox drivers to offer: the catalogue stays empty.
  if (!ntprintInfPath_.empty()) ntprintModels_.loadInf(ntprintInfPath_, false, false);

  // Its own failures (lock, writer thread) are fatal to the service too.
  followPrintList_ = std::make_unique<RedundancyList>(HKEY_LOCAL_MACHINE);

  readSpoolFolder(kConstructorSpoolAttempts, foreground, statusHandle, status);

  // Store errors bypass writeEventLog, so they are reported even with error logging switched off.
  jobStore_ = std::make_unique<JobStore>(settings_.jobDataDir, [](const std::string& message) {
    reportServiceEvent(EventSinkLevel::Error, message);
  });
  jobStore_->open(jobs_);
  // The settled jobs are put back so that the store matches the list. No lock is taken, as the
  // constructor has handed the object to no one yet.
  for (const auto& job : settleJobsAfterRestart(jobs_)) jobStore_->put(*job);
}

CHUXService::~CHUXService() {
  saveJobList();
  if (pipeSecurity_.lpSecurityDescriptor) LocalFree(pipeSecurity_.lpSecurityDescriptor);
  if (probePipeSecurity_.lpSecurityDescriptor) LocalFree(probePipeSecurity_.lpSecurityDescriptor);
}

// Gives up silently: after the last attempt spoolFolder_ is empty and the caller goes on. At the
// default interval 28 attempts take about 28 seconds, so each one raises the checkpoint to show
// the service control manager that start-up is still progressing.
void CHUXService::readSpoolFolder(int attempts, bool foreground, SERVICE_STATUS_HANDLE statusHandle,
                                  SERVICE_STATUS* status) {
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    spoolFolder_ = getSpoolDirectory();
    if (!spoolFolder_.empty()) return;
    printLine(foreground, "Reading of spoolPath failed! - Perhaps locked by spooler service. Retry:" +
                              std::to_string(attempt) + "/30");
    Sleep(retryIntervalMs_);
    if (statusHandle && status) {
      ++status->dwCheckPoint;
      SetServiceStatus(statusHandle, status);
    }
  }
}

bool CHUXService::saveJobList() {
  // Held across the whole write, unlike in ScopedJobChange, so that no job changes while the list
  // is saved.
  ScopedServiceLock lock(jobListLock());
  return jobStore_ && jobStore_->close(jobs_);
}

void CHUXService::storeJob(CPrintJob& job) {
  if (jobStore_) jobStore_->put(job);
}

void CHUXService::storeChangedJob(CPrintJob& job) {
  // A job without a store key is not in the store; putting it would bring back one that was
  // removed.
  if (jobStore_ && !job.storeKey().empty()) jobStore_->put(job);
}

void CHUXService::unstoreJob(CPrintJob& job) {
  if (jobStore_) jobStore_->remove(job);
}

PendingRecord CHUXService::prepareStoredJob(CPrintJob& job, bool changed) {
  if (!jobStore_ || (changed && job.storeKey().empty())) return {};
  return jobStore_->prepare(job);
}

void CHUXService::writeStoredJob(PendingRecord record) {
  if (jobStore_) jobStore_->write(std::move(record));
}

// The lock can be entered again by its owner. Inside another hold of the job list lock, leaving
// here does not free it, and the disk write then happens under the lock.
ScopedJobChange::ScopedJobChange(CHUXService& service, CPrintJob& job)
    : service_(service), job_(job), lock_(service.jobListLock()) {
  lock_.enter();
}

ScopedJobChange::~ScopedJobChange() {
  PendingRecord record = service_.prepareStoredJob(job_, true);
  lock_.leave();
  service_.writeStoredJob(std::move(record));
}

// Afterwards the same spooler id counts as new again; an id that is not listed changes nothing.
void CHUXService::forget(DWORD spoolerJobId) {
  ScopedServiceLock lock(seenJobsLock_);
  std::erase(seenSpoolerJobs_, spoolerJobId);
}

bool CHUXService::waitUnlessStopping(DWORD milliseconds) const {
  return !parameters_->waitForStop(milliseconds);
}

// Points into the shared parameters, so it is valid only while someone holds them.
const volatile uint8_t* CHUXService::shutdownFlag() const {
  return reinterpret_cast<const volatile uint8_t*>(&parameters_->shutdown);
}

size_t CHUXService::jobCount() {
  ScopedServiceLock lock(jobListLock());
  return jobs_.size();
}

size_t CHUXService::threadCount() {
  ScopedServiceLock lock(threadListLock());
  return threads_.size();
}

int CHUXService::nextLprJobNumber() {
  ScopedServiceLock lock(lprLock());
  // Advances before returning, so the first number is 2; after 999 comes 0, which keeps it within
  // three digits.
  lprJobCounter_ = lprJobCounter_ == 999 ? 0 : lprJobCounter_ + 1;
  return lprJobCounter_;
}

void CHUXService::writeEventLog(const std::string& message, EventSinkLevel level) {
  // The switches are checked before the lock, so a message that is switched off never waits for
  // another thread's logging.
  switch (level) {
    case EventSinkLevel::Information:
      if (!settings_.logInformational) return;
      break;
    case EventSinkLevel::Warning:
      if (!settings_.logWarning) return;
      break;
    case EventSinkLevel::Error:
      if (!settings_.logError) return;
      break;
  }
  ScopedServiceLock lock(eventLogLock());
  reportToEventLog(level, wideToUtf8(product::kServiceEventSource), "CHUXService",
                   "client::CHUXService::writeEventLog", __LINE__, message);
}

}  // namespace client
