#include "client/huxservice/redundancy.h"

#include <algorithm>
#include <stdexcept>

#include "client/huxservice/job_intake.h"
#include "client/huxservice/print_job_sender.h"
#include "client/huxservice/print_worker.h"
#include "client/huxservice/tray_notifications.h"
#include "common/config_store.h"
#include "common/file_helpers.h"
#include "common/pipe_codec.h"
#include "common/queue_records.h"
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"

namespace client {
namespace {

constexpr int kModeLocalPrint = 0;
constexpr int kModeHookedDrop = 2;

// A text for a narrow wire field: UTF-8 when it converts, else byte for
// byte, so that no name stops a print.
std::string narrowed(const std::u16string& text) {
  try {
    return wideToUtf8(text);
  } catch (const std::range_error&) {
    return wideToNarrowLossy(text);
  }
}

// A job whose user was offered a follow-print choice and has not answered:
// the only state in which the answer is taken.
bool isAwaitingChoice(const CPrintJob& job) {
  return job.handled() && !job.followPrintQueueUuid().empty() && job.printedTime() == 0 && !job.isFinished() &&
         !job.printing();
}

void finishUnprinted(CPrintJob& job, uint8_t outcome) {
  deleteJobDataFile(job);
  job.markPrinted();
  job.markFinished();
  job.setResultCode(outcome);
}

// Mode other than 2: the paused spooler job goes to its printer after all.
void releaseHookedJob(CHUXService& service, const std::shared_ptr<CPrintJob>& job) {
  {
    ScopedJobChange change(service, *job);
    job->markPrinted();
  }
  const bool released = releaseHeldSpoolerJob(service, job);
  ScopedJobChange change(service, *job);
  job->setResultCode(released ? JOB_RESULT_PRINTED : JOB_RESULT_RELEASE_FAILED);
  job->markFinished();
}

// Mode 0 on a follow-print queue: the user chooses the printer through the
// tray client, which answers on the command pipe under a fresh job UUID.
void offerFollowPrintChoice(CHUXService& service, const std::shared_ptr<CPrintJob>& job) {
  if (!service.redundancyFlag()) {
    service.setRedundancyFlag();
    // The tray client reads the follow-print list from the registry.
    service.followPrintList().write();
  }
  const std::string choiceUuid = createUuidString();
  std::u16string queueUuid, document;
  uint32_t sessionId = 0;
  {
    ScopedJobChange change(service, *job);
    job->takeServerJob(choiceUuid);
    job->markHandled();
    job->setFollowPrintQueueUuid(wideToNarrowLossy(job->queueUuid()));
    queueUuid = job->queueUuid();
    document = job->document();
    sessionId = job->sessionId();
  }
  if (sendTrayFollowPrintChoice(sessionId, queueUuid, choiceUuid, document)) return;
  ScopedJobChange change(service, *job);
  finishUnprinted(*job, JOB_RESULT_RELEASE_FAILED);
}

// Starts the job's follow-print worker; a worker that cannot start leaves
// the job no longer marked as printing.
void startOrUnmark(CHUXService& service, const std::shared_ptr<CPrintJob>& job) {
  if (service.startRedundancyPrintThread(job)) return;
  service.writeEventLog("The follow-print print thread could not be started for document name: " +
                            wideToNarrowLossy(job->document()),
                        EventSinkLevel::Error);
  ScopedServiceLock lock(service.jobListLock());
  job->endPrinting();
}

// What a follow-print worker takes from its job at the start.
struct PrintTarget {
  std::string printerAddress;
  uint16_t printerPort = 0;
  std::string lprQueueName;
  std::u16string document, printerName, userName, dataFilePath;
  uint32_t sessionId = 0;
};

// Stops a send when the job is being deleted.
class DeletionObserver : public PrintSendObserver {
 public:
  DeletionObserver(CHUXService& service, std::shared_ptr<CPrintJob> job) : service_(service), job_(std::move(job)) {}
  bool stopRequested() override {
    ScopedServiceLock lock(service_.jobListLock());
    return job_->deleting() != 0;
  }

 private:
  CHUXService& service_;
  std::shared_ptr<CPrintJob> job_;
};

uint8_t sendToPrinter(CHUXService& service, const std::shared_ptr<CPrintJob>& job, const PrintTarget& target) {
  PrintJobSender sender(PrintTimeouts::fromSettings(service.settings()));
  if (sender.connect(target.printerAddress, target.printerPort) != 0) return JOB_RESULT_CONNECTION_FAILED;
  DeletionObserver observer(service, job);
  int result = kPrintSent;
  if (!target.lprQueueName.empty()) {
    const LprJob lpr{target.lprQueueName, narrowed(target.userName), narrowed(target.document),
                     service.nextLprJobNumber()};
    result = sender.sendLpr(target.dataFilePath, kPrintBlockSize, lpr, observer);
  } else {
    result = sender.sendRaw(target.dataFilePath, kPrintBlockSize, observer);
  }
  return result == kPrintSent ? JOB_RESULT_PRINTED : JOB_RESULT_SEND_FAILED;
}

struct RedundancyWorker {
  CHUXService* service;
  std::shared_ptr<CPrintJob> job;
  std::u16string queueUuid;  // the queue whose follow-print thread this is
};

DWORD WINAPI threadRedundancyPrintWorker(LPVOID parameter) {
  std::unique_ptr<RedundancyWorker> worker(static_cast<RedundancyWorker*>(parameter));
  CHUXService& service = *worker->service;
  const std::shared_ptr<CPrintJob>& job = worker->job;
  PrintTarget target;
  {
    ScopedServiceLock lock(service.jobListLock());
    target.printerAddress = wideToNarrowLossy(job->printerAddress());
    target.printerPort = job->printerPort();
    target.lprQueueName = job->lprQueueName();
    target.document = job->document();
    target.printerName = job->printerName();
    target.userName = job->userName();
    target.dataFilePath = job->dataFilePath();
    target.sessionId = job->sessionId();
    job->markPrinted();
    service.storeChangedJob(*job);
  }
  uint8_t outcome = JOB_RESULT_SEND_FAILED;
  try {
    outcome = sendToPrinter(service, job, target);
  } catch (...) {
    // A failed conversion or allocation ends this send only.
  }
  {
    ScopedJobChange change(service, *job);
    job->markFinished();
    deleteJobDataFile(*job);
    job->setResultCode(outcome);
    job->endPrinting();
  }
  service.finishRedundancyThread(worker->queueUuid);
  if (outcome == JOB_RESULT_PRINTED) {
    if (service.showFollowPrintSuccessBalloon())
      sendTrayJobSentBalloon(target.sessionId, target.document, target.printerName);
  } else if (service.showFollowPrintFailureBalloon()) {
    sendTrayJobNotSentBalloon(target.sessionId, target.document, target.printerName);
  }
  return 0;
}

// The record of one decided job for the synchronisation; the caller holds
// the job list lock.
trans::RedundancyJob redundancyRecord(CHUXService& service, const CPrintJob& job) {
  trans::RedundancyJob record;
  record.userName = job.userName();
  record.domain = job.userDomain();
  record.documentName = job.document();
  record.clientUniqueId = service.getClientUniqueId();
  record.queueUuid = wideToNarrowLossy(job.queueUuid());
  record.driverPackage = wideToNarrowLossy(getQueueDriverPackage(job.queueUuid()));
  record.configUuid = wideToNarrowLossy(getQueueConfigUuid(job.queueUuid()));
  record.clientMode = service.settings().clientMode;
  record.osMajor = static_cast<int32_t>(service.getOsMajorVersion());
  record.osMinor = static_cast<int32_t>(service.getOsMinorVersion());
  record.servicePackMajor = service.getServicePackMajor();
  record.servicePackMinor = service.getServicePackMinor();
  record.processorArchitecture = service.getProcessorArchitecture();
  record.localeName = service.getLocaleName();
  record.serverJobUuid = job.serverJobUuid();
  record.totalPages = job.totalPages();
  record.dataSize = static_cast<int32_t>(job.dataSize());
  record.paperSize = job.paperSize();
  record.duplex = job.duplex();
  record.colour = job.color();
  record.printedTime = static_cast<int32_t>(job.printedTime());
  record.finishedTime = static_cast<int32_t>(job.finishedTime());
  record.productType = service.getProductType();
  record.followPrintOutcome = job.resultCode();
  record.followPrintQueueUuid = job.followPrintQueueUuid();
  return record;
}

bool isDecided(const CPrintJob& job) { return job.handled() && job.isFinished(); }

bool replyWanted(const PipeRequest& request) {
  const auto& bytes = request.message();
  return bytes.size() > 4 && bytes[4] == 1;
}

// A follow-print answer is taken from the job's own user (the tray client
// of the user's session) or from an administrator.
bool mayAnswerFor(const PipeCaller& caller, const CPrintJob& job) {
  return caller.isAdministrator || compareNoCase(caller.userName.c_str(), job.userName().c_str()) == 0;
}

// The job awaiting a choice under the UUID, when the caller may answer for
// it; null otherwise. The caller holds the job list lock.
std::shared_ptr<CPrintJob> awaitingJob(CHUXService& service, const PipeRequest& request, const std::string& uuid,
                                       const char* typeName) {
  auto job = service.findJobByUuid(uuid);
  if (!job || !isAwaitingChoice(*job)) return nullptr;
  if (!mayAnswerFor(request.caller(), *job)) {
    service.writeEventLog(std::string("Refused ") + typeName + " from a user who did not print the job",
                          EventSinkLevel::Warning);
    return nullptr;
  }
  return job;
}

}  // namespace

void deleteJobDataFile(const CPrintJob& job) {
  if (!job.dataFilePath().empty()) DeleteFileW(job.dataFilePath().c_str());
}

void redundancyPrint(CHUXService& service, const std::shared_ptr<CPrintJob>& job) {
  // At the stop no job is decided about: it is kept, and the next start
  // registers it again.
  if (!job || service.isStopping()) return;
  const auto timeout = static_cast<uint32_t>(std::max(service.settings().serverReplyTimeout, 0));
  const int mode = service.settings().redundancyMode;
  bool expired = false, hooked = false, followPrintQueue = false, ownPrinter = false;
  uint32_t sessionId = 0;
  {
    ScopedServiceLock lock(service.jobListLock());
    // A job that was removed meanwhile needs no decision; one that its
    // server released or deleted meanwhile is its release's.
    if (service.findJobIndex(job) < 0 || job->printing() || job->deleting()) return;
    expired = job->isServerTimeoutExpired(timeout);
    if (expired) job->clearTimers();
    hooked = job->hasSpoolerJob();
    followPrintQueue = job->isFollowPrintQueue();
    sessionId = job->sessionId();
    // Mode 0 on any other queue: printed to the queue's own printer, marked
    // under the lock that tested it, so that a release cannot start too.
    ownPrinter = !hooked && mode == kModeLocalPrint && !followPrintQueue;
    if (ownPrinter) {
      job->markHandled();
      job->beginPrinting();
      service.storeChangedJob(*job);
    }
  }
  if (hooked && mode != kModeHookedDrop) return releaseHookedJob(service, job);
  // Left handled and unfinished when its worker cannot start, as the rules
  // after a restart expect.
  if (ownPrinter) return startOrUnmark(service, job);
  if (!hooked && mode == kModeLocalPrint) return offerFollowPrintChoice(service, job);
  {
    ScopedServiceLock lock(service.jobListLock());
    removeJob(service, job);
  }
  sendTrayRequest(sessionId, expired ? TRAY_REQUEST_NO_SERVER_REPLY : TRAY_REQUEST_SERVER_UNREACHABLE);
}

bool CHUXService::startRedundancyPrintThread(const std::shared_ptr<CPrintJob>& job) {
  std::u16string queueUuid;
  {
    ScopedServiceLock lock(jobListLock());
    queueUuid = job->queueUuid();
  }
  auto* worker = new RedundancyWorker{this, job, queueUuid};
  HANDLE thread = CreateThread(nullptr, 0, threadRedundancyPrintWorker, worker, CREATE_SUSPENDED, nullptr);
  if (!thread) {
    delete worker;
    return false;
  }
  registerRedundancyThread({ScopedHandle(thread), kThreadFollowPrint, {}, queueUuid});
  return true;
}

void CHUXService::redundancySync() {
  ScopedServiceLock sync(redundancySyncLock());
  std::vector<std::u16string> servers;
  listServers(servers);
  {
    ScopedServiceLock lock(jobListLock());
    for (size_t i = 0; i < jobs_.size();) {
      const auto job = jobs_[i];
      const bool gone = isDecided(*job) &&
                        std::find(servers.begin(), servers.end(), getServerForQueue(job->queueUuid())) == servers.end();
      if (gone)
        removeJob(*this, job);  // the job at i is another one now
      else
        ++i;
    }
  }
  for (const auto& server : servers) redundancySyncServer(server);
}

void CHUXService::redundancySyncServer(const std::u16string& server) {
  trans::CHUXCommClass request(wideToNarrowLossy(getServerIp(server)), static_cast<uint16_t>(getServerPort(server)));
  // Exactly the jobs this request reports are removed when it succeeds: a
  // job decided while it is being sent waits for the next one.
  JobList reported;
  {
    ScopedServiceLock lock(jobListLock());
    for (const auto& job : jobs_) {
      if (!isDecided(*job) || getServerForQueue(job->queueUuid()) != server) continue;
      request.addRedundancyJob(redundancyRecord(*this, *job));
      reported.push_back(job);
    }
  }
  if (reported.empty()) return;
  if (request.sendRedundancySync() != trans::kDone) {
    writeEventLog("The redundancy synchronisation with server " + wideToNarrowLossy(server) +
                      " failed; its jobs are kept for the next one",
                  EventSinkLevel::Warning);
    return;
  }
  ScopedServiceLock lock(jobListLock());
  for (const auto& job : reported)
    if (findJobIndex(job) >= 0) removeJob(*this, job);
}

void handleRedundancyPrint(CHUXService& service, PipeRequest& request) {
  std::string uuid, lprQueueName;
  std::u16string queueUuid, printerName, printerAddress;
  uint16_t printerPort = 0;
  try {
    pipecodec::PipeReader reader = request.fields();
    uuid = reader.narrow();
    queueUuid = reader.wide();
    printerName = reader.wide();
    printerAddress = reader.wide();
    lprQueueName = reader.narrow();
    printerPort = reader.u16();
  } catch (const pipecodec::PipeFieldError&) {
    return;
  }
  std::shared_ptr<CPrintJob> job;
  {
    ScopedServiceLock lock(service.jobListLock());
    job = awaitingJob(service, request, uuid, "MESSAGE_TYPE_REDUNDANCY_PRINT");
    if (!job) return;
    job->setPrinterAddress(printerAddress);
    job->setLprQueueName(lprQueueName);
    job->setPrinterPort(printerPort);
    job->setQueueUuid(queueUuid);
    job->setPrinterName(printerName);
    // Taken: a repeated answer finds the job no longer awaiting its choice.
    job->beginPrinting();
    service.storeChangedJob(*job);
  }
  // Started outside the job list lock: the thread registration takes locks
  // that come after it.
  startOrUnmark(service, job);  // unmarked, the choice may be made again
}

void handleRedundancyCancel(CHUXService& service, PipeRequest& request) {
  std::string uuid;
  try {
    pipecodec::PipeReader reader = request.fields();
    uuid = reader.narrow();
  } catch (const pipecodec::PipeFieldError&) {
    return;
  }
  ScopedServiceLock lock(service.jobListLock());
  const auto job = awaitingJob(service, request, uuid, "MESSAGE_TYPE_REDUNDANCY_CANCEL");
  if (!job) return;
  deleteJobDataFile(*job);
  job->markPrintedAndFinished();
  job->setResultCode(JOB_RESULT_CANCELLED);
  service.storeChangedJob(*job);
}

void handleRedundancySync(CHUXService& service, PipeRequest& request) {
  service.redundancySync();
  if (replyWanted(request)) writeServicePipeReply(request.pipe(), ServicePipeResult::Success, u"");
}

}  // namespace client
