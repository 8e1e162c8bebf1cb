/*
 * Follows the print jobs of local queue printers, pausing new ones in the spooler and submitting
 * them to the server. A monitor thread per printer waits for changes and starts a worker thread
 * for each job id not seen before; the worker pauses its job, waits for the spooling, adds it to
 * the job list and submits it. Starting and stopping a monitor change its thread entry and its
 * control together under the thread list lock, and the control's event tells the thread to end.
 * The job list and the seen ids are guarded by locks of their own.
 */
#include "client/huxservice/hooked_queues.h"

#include <algorithm>
#include <set>
#include <memory>
#include <vector>

#include "client/huxservice/chux_service.h"
#include "client/huxservice/job_intake.h"
#include "common/boot_time.h"
#include "common/config_store.h"
#include "common/job_status_changes.h"
#include "common/opened_printer.h"
#include "common/printer_helpers.h"
#include "common/queue_lists.h"
#include "common/queue_records.h"
#include "common/string_helpers.h"

namespace client {
namespace {

constexpr DWORD kMostJobs = 1000;
constexpr DWORD kOpenRetryMs = 3000;
constexpr DWORD kFetchRetryMs = 100;
constexpr DWORD kPauseAgainMs = 5;
constexpr DWORD kSpoolingPollMs = 150;

// Made by the starter and freed by the monitor thread. The control is shared, so the stop event
// stays open while either side still uses it.
struct MonitorParameters {
  CHUXService* service;
  std::shared_ptr<JobMonitorControl> control;
};

// Holds the printer's name, not the monitor's handle: the worker opens its own, as the monitor may
// end and close the other first.
struct WorkerParameters {
  CHUXService* service;
  std::shared_ptr<ThreadParameters> parameters;
  std::u16string printerName;
  DWORD jobId;
};

// The printer opened with all access, tried again every 3 seconds until it
// opens or the stop comes.
std::unique_ptr<OpenedPrinter> openWhenThere(const std::u16string& printerName, HANDLE stop) {
  for (;;) {
    auto printer = std::make_unique<OpenedPrinter>(printerName, PRINTER_ALL_ACCESS);
    if (*printer) return printer;
    // One wait serves as both the retry delay and the stop check, so a stop is noticed at once.
    if (WaitForSingleObject(stop, kOpenRetryMs) == WAIT_OBJECT_0) return nullptr;
  }
}

template <typename Each>
void forEachJob(HANDLE printer, Each each) {
  // The job structures and their strings lie in this buffer, so they are valid only during the
  // callback. A failed listing makes no callback.
  std::vector<BYTE> buffer;
  DWORD count = 0;
  if (!listJobs(printer, kMostJobs, buffer, count)) return;
  const auto* jobs = reinterpret_cast<const JOB_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) each(jobs[i]);
}

// Jobs paused for an earlier run of the service and no longer held go.
void deleteJobsNotHeld(CHUXService& service, HANDLE printer) {
  // Only the job list decides; the job's status is not looked at. This must run before the monitor
  // starts its workers, whose jobs are not in the list until they are registered.
  forEachJob(printer, [&](const JOB_INFO_2W& job) {
    if (!service.isSpoolerJobKnown(job.JobId)) SetJobW(printer, job.JobId, 0, nullptr, JOB_CONTROL_DELETE);
  });
}

// A worker for every job that is new and that its user did not pause.
void takeOverNewJobs(CHUXService& service, HANDLE printer, const std::u16string& printerName) {
  forEachJob(printer, [&](const JOB_INFO_2W& job) {
    // The pause test comes first, so a paused job is not marked as seen and can still be taken
    // over once it is resumed. Marking it before the thread starts keeps the next notification
    // from starting a second worker.
    if ((job.Status & JOB_STATUS_PAUSED) || !service.markSpoolerJobSeen(job.JobId)) return;
    // The worker frees this block; it is deleted here only when no thread was created to do so.
    auto* parameters = new WorkerParameters{&service, service.threadParameters(), printerName, job.JobId};
    HANDLE worker = CreateThread(nullptr, 0, threadHookedJobWorker, parameters, 0, nullptr);
    if (!worker) {
      delete parameters;
      return;
    }
    service.recordThread(worker, kThreadHookedJob);
  });
}

// Waits while the job spools. False when the job is gone, empty (it is then
// resumed: nothing to hold) or the service stops.
bool waitUntilSpooled(HANDLE printer, DWORD jobId, const ThreadParameters& parameters) {
  for (;;) {
    const auto buffer = readJobInfo(printer, jobId);
    if (buffer.empty()) return true;  // read again below: a job that went has no information
    const auto& job = *reinterpret_cast<const JOB_INFO_2W*>(buffer.data());
    if (!(job.Status & JOB_STATUS_SPOOLING)) {
      if (job.Size != 0) return true;
      // The worker has paused the job already, so an empty one has to be let go here or it would
      // stay in the queue.
      SetJobW(printer, jobId, 0, nullptr, JOB_CONTROL_RESUME);
      return false;
    }
    if (parameters.waitForStop(kSpoolingPollMs)) return false;
  }
}

// Registered as a printed job's own request: the job's names, no session,
// and the time the computer last started as the request's text.
void registerHookedJob(CHUXService& service, const PRINTER_INFO_2W& printer, const JOB_INFO_2W& spoolerJob) {
  auto job = service.createJobFromSpoolerJob(printer, spoolerJob, spoolerJob.JobId);
  if (!job) return;
  PrintRequestArgs args;
  args.printRequestText = getLastBootUpTime();
  submitJobToServer(service, job, args, "");
}

}  // namespace

// The event is manual-reset and stays signalled, so a stop set while the monitor is busy is still
// seen at its next wait.
JobMonitorControl::JobMonitorControl(std::u16string printer)
    : printerName(std::move(printer)), stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

DWORD WINAPI threadMonitorPrinterJobs(LPVOID parameter) {
  // Taking ownership first frees the parameters on each way out, exceptions included.
  std::unique_ptr<MonitorParameters> p(static_cast<MonitorParameters*>(parameter));
  try {
    CHUXService& service = *p->service;
    const auto printer = openWhenThere(p->control->printerName, p->control->stop.get());
    if (!printer) return 0;
    deleteJobsNotHeld(service, printer->get());
    // Registered before the jobs are listed: in the other order, a job arriving between the two
    // steps would be in neither the list nor a notification.
    JobStatusChanges changes(printer->get());
    if (!changes.valid()) {
      service.writeEventLog("The jobs of the hooked printer " + wideToUtf8(p->control->printerName) +
                                " cannot be followed: error " + std::to_string(GetLastError()),
                            EventSinkLevel::Error);
      return 0;
    }
    // A job that came between the clean-up and the registration has had
    // its first notification already.
    takeOverNewJobs(service, printer->get(), p->control->printerName);
    service.writeEventLog("Following the jobs of the hooked printer " + wideToUtf8(p->control->printerName),
                          EventSinkLevel::Information);
    std::vector<JobStatusChange> fetched;
    // The changes serve only as a signal: the whole job list is read again, and the seen ids
    // filter out jobs already taken. An empty fetch starts no listing.
    while (changes.next(p->control->stop.get(), kFetchRetryMs, fetched))
      if (!fetched.empty()) takeOverNewJobs(service, printer->get(), p->control->printerName);
  } catch (...) {
    // A failed conversion ends this monitor, never the service.
  }
  return 0;
}

DWORD WINAPI threadHookedJobWorker(LPVOID parameter) {
  std::unique_ptr<WorkerParameters> p(static_cast<WorkerParameters*>(parameter));
  try {
    OpenedPrinter printer(p->printerName, PRINTER_ALL_ACCESS);
    if (!printer) return 1;
    // Paused before the wait below, since a printer can begin to print a job that is still
    // spooling.
    SetJobW(printer.get(), p->jobId, 0, nullptr, JOB_CONTROL_PAUSE);
    Sleep(kPauseAgainMs);
    SetJobW(printer.get(), p->jobId, 0, nullptr, JOB_CONTROL_PAUSE);
    if (!waitUntilSpooled(printer.get(), p->jobId, *p->parameters)) return 1;
    // Read only now, because the size and details are final once spooling ends. Both buffers must
    // live through the registration, which reads strings inside them.
    const auto printerInfo = readPrinterInfo(printer.get(), 2);
    const auto jobInfo = readJobInfo(printer.get(), p->jobId);
    if (printerInfo.empty() || jobInfo.empty()) return 1;  // the job vanished while it spooled
    registerHookedJob(*p->service, *reinterpret_cast<const PRINTER_INFO_2W*>(printerInfo.data()),
                      *reinterpret_cast<const JOB_INFO_2W*>(jobInfo.data()));
  } catch (...) {
    // One job's failure ends its worker only.
  }
  // The job stays paused in the spooler: the server's release resumes it.
  return 1;
}

bool CHUXService::startPrinterJobMonitor(const std::u16string& printerName) {
  if (!canOpenPrinter(printerName)) return false;
  auto control = std::make_shared<JobMonitorControl>(printerName);
  if (!control->stop) return false;
  auto* parameters = new MonitorParameters{this, control};
  HANDLE thread = CreateThread(nullptr, 0, threadMonitorPrinterJobs, parameters, 0, nullptr);
  if (!thread) {
    delete parameters;
    return false;
  }
  // Both entries are added under one lock, so a stop finds the pair or neither.
  ScopedServiceLock lock(threadListLock());
  threads_.push_back({ScopedHandle(thread), kThreadJobMonitor, printerName, {}});
  jobMonitors_.push_back(std::move(control));
  return true;
}

bool CHUXService::stopPrinterJobMonitor(const std::u16string& printerName) {
  ScopedHandle thread;
  std::shared_ptr<JobMonitorControl> control;
  {
    ScopedServiceLock lock(threadListLock());
    const auto entry = std::find_if(threads_.begin(), threads_.end(), [&](const ThreadEntry& e) {
      return e.kind == kThreadJobMonitor && e.printerName == printerName;
    });
    const auto found = std::find_if(jobMonitors_.begin(), jobMonitors_.end(),
                                    [&](const auto& c) { return c->printerName == printerName; });
    if (entry == threads_.end() || found == jobMonitors_.end()) return false;
    // The handle is moved out before its entry is erased, as erasing would close it. The wait
    // comes after this block, with the list unlocked.
    thread = std::move(entry->thread);
    control = *found;
    threads_.erase(entry);
    jobMonitors_.erase(found);
  }
  // The monitor holds no lock while it waits, and ends at its next wait.
  SetEvent(control->stop.get());
  WaitForSingleObject(thread.get(), INFINITE);
  return true;
}

void CHUXService::startPrinterJobMonitors() {
  std::set<std::u16string> printers;
  listLocalQueuePrinterNames(printers);
  // The result is ignored, so a printer that cannot be opened does not keep the others from being
  // followed.
  for (const auto& printer : printers) startPrinterJobMonitor(printer);
}

bool CHUXService::isSpoolerJobKnown(DWORD spoolerJobId) {
  ScopedServiceLock lock(jobListLock());
  return std::any_of(jobs_.begin(), jobs_.end(), [&](const auto& job) {
    // The id is stored signed and cast back to compare: 3000000000 is kept as -1294967296 and
    // becomes 3000000000 again.
    return job->hasSpoolerJob() && static_cast<DWORD>(job->spoolerJobId()) == spoolerJobId;
  });
}

bool CHUXService::markSpoolerJobSeen(DWORD spoolerJobId) {
  // Search and insertion share one lock, so of two threads asking about the same id only one gets
  // true.
  ScopedServiceLock lock(seenJobsLock_);
  if (std::find(seenSpoolerJobs_.begin(), seenSpoolerJobs_.end(), spoolerJobId) != seenSpoolerJobs_.end())
    return false;
  seenSpoolerJobs_.push_back(spoolerJobId);
  return true;
}

std::shared_ptr<CPrintJob> CHUXService::createJobFromSpoolerJob(const PRINTER_INFO_2W& printer,
                                                                const JOB_INFO_2W& spoolerJob, DWORD spoolerJobId) {
  const std::u16string printerName = spoolerText(printer.pPrinterName);
  const std::u16string queueUuid = getQueueUuidForPrinter(printerName);
  // A printer that belongs to no queue gives no job, and the caller then submits nothing.
  if (queueUuid.empty()) return nullptr;
  auto job = std::make_shared<CPrintJob>();
  job->getJobInfoBlob(printer, spoolerJob);
  job->setSpoolerJobId(static_cast<int32_t>(spoolerJobId));
  job->setQueueUuid(queueUuid);
  const ServerEndpoint server = serverOfQueue(*this, queueUuid);
  job->setServerAddress(utf8ToWide(server.address));
  job->setServerPort(server.port);
  job->setUserDomain(accountDomain_);
  job->setDataSize(spoolerJob.Size);
  {
    // This lock is released before the job list lock is taken, so the two are not held together
    // here.
    ScopedServiceLock lock(queueRegistryLock());
    setQueuePrinterName(queueUuid, printerName);
  }
  ScopedServiceLock lock(jobListLock());
  // The job joins the list only when its fields are filled, so other threads never find it half
  // made.
  jobs_.push_back(job);
  storeJob(*job);
  return job;
}

}  // namespace client
