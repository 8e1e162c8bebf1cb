/*
 * Takes print jobs that reach the service over its pipe, asks the print server about them and
 * settles what becomes of each. A decoded message has its spool file claimed, and the job is
 * listed and its record stored before the server is asked. The answer, a result code with a job
 * UUID, goes to completePrintRequest, which registers the job, removes it or leaves it to
 * redundancy. A pre-spool check splits that path: one message asks the server, a later one brings
 * the spool file with the answer. Restored jobs without a server UUID take the same path. Requests
 * to the server are sent outside the job-list lock.
 */
#include "client/huxservice/job_intake.h"

#include <algorithm>
#include <cassert>

#include "client/huxservice/redundancy.h"
#include "client/huxservice/standard_tcp_port.h"
#include "common/config_store.h"
#include "common/event_log.h"
#include "common/file_helpers.h"
#include "common/opened_printer.h"
#include "common/pipe_codec.h"
#include "common/printer_helpers.h"
#include "common/product.h"
#include "common/queue_records.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"
#include "common/trans/plain_name.h"

// The pre-spool check passes the server's verdict on as it came.
static_assert(kPreSpoolAccepted == trans::PRINT_RES_OK);
static_assert(kPreSpoolAcceptedUpdateQueue == trans::PRINT_RES_OK_UPDATE_QUEUE);

namespace client {
namespace {

constexpr int kShortLivedConnectSeconds = 8;
constexpr int kNormalConnectSeconds = 4;
constexpr DWORD kFirstRetryWaitMs = 500;
// The doubling waits stop growing here, so that many retries never make one
// wait that overflows or outlasts any server's restart.
constexpr DWORD kLongestRetryWaitMs = 60000;
// With 127 retries and the default first wait, seven waits double from 500 to 32000 ms and the
// other 120 last 60000 ms each, about two hours of waiting in all.
constexpr int kMostRetries = 127;
// Reported by jobQueueJobClient as the line of its error. Being fixed, it does not move with edits
// to the code as __LINE__ does.
constexpr int kNotAQueueLine = 4638;

// Test machines shorten the first wait of the retries.
DWORD firstRetryWait() {
  // A 0 counts as not set and gives the default, so the wait cannot be switched off this way.
  const DWORD value = regGetDword(HKEY_LOCAL_MACHINE, product::kRegistryRoot, u"RequestRetryWaitms");
  return value ? value : kFirstRetryWaitMs;
}

// The kind also decides what a missing answer costs: a short-lived job is then removed, a normal
// one goes to redundancyPrint.
int connectTimeout(uint8_t requestKind) {
  return requestKind == kShortLivedRequestKind ? kShortLivedConnectSeconds : kNormalConnectSeconds;
}

// One attempt, then one more per "Retries" while no reply was read; the
// retry text and a wait after each failed attempt that is not the last.
template <typename Attempt>
bool withRetries(CHUXService& service, const std::string& retryText, Attempt attempt) {
  // A negative setting becomes 0, which still makes one attempt. With 3 retries and the default
  // wait there are up to four attempts, with waits of 500, 1000 and 2000 ms between them and log
  // texts ending in 1, 2 and 3. The last failure is not logged here; the callers report it with
  // the document name.
  const int retries = std::clamp(service.settings().retries, 0, kMostRetries);
  DWORD wait = firstRetryWait();
  for (int i = 0; i <= retries; ++i) {
    if (attempt()) return true;
    // At the stop the job in hand is kept as it is for the next start.
    if (i == retries || service.isStopping()) break;
    service.writeEventLog(retryText + std::to_string(i + 1), EventSinkLevel::Error);
    if (!service.waitUnlessStopping(wait)) break;
    wait = std::min(wait * 2, kLongestRetryWaitMs);
  }
  return false;
}

// An error that is reported whatever the log settings, under the event-log
// lock.
void reportError(CHUXService& service, const char* function, int line, const std::string& message) {
  ScopedServiceLock lock(service.eventLogLock());
  reportToEventLog(EventSinkLevel::Error, wideToUtf8(product::kServiceEventSource), "CHUXService", function, line,
                   message);
}

// Called only for requests that are not short-lived, so a short-lived one keeps the defaults of
// these fields and leaves the queue's last access as it was. A driver or configuration id from the
// settings wins over the one recorded for the queue.
void fillWorkstationDetails(CHUXService& service, const std::u16string& queueUuid, trans::PrintRequest& fields) {
  const ServiceSettings& settings = service.settings();
  fields.driverPackage = !settings.alwaysSendDriverId.empty() ? settings.alwaysSendDriverId
                                                              : wideToNarrowLossy(getQueueDriverPackage(queueUuid));
  fields.configUuid = !settings.alwaysSendConfigId.empty() ? settings.alwaysSendConfigId
                                                           : wideToNarrowLossy(getQueueConfigUuid(queueUuid));
  fields.clientMode = settings.clientMode;
  fields.osMajor = static_cast<int32_t>(service.getOsMajorVersion());
  fields.osMinor = static_cast<int32_t>(service.getOsMinorVersion());
  fields.servicePackMajor = service.getServicePackMajor();
  fields.servicePackMinor = service.getServicePackMinor();
  fields.processorArchitecture = service.getProcessorArchitecture();
  fields.productType = service.getProductType();
  fields.printerModel = getQueueModel(queueUuid);
  fields.localeName = service.getLocaleName();
  ScopedServiceLock lock(service.queueRegistryLock());
  touchQueueLastAccessed(queueUuid);
}

// For callers that do not hold the job-list lock, which removeJob requires. A null job is allowed
// and does nothing.
void removeUnderLock(CHUXService& service, const std::shared_ptr<CPrintJob>& job) {
  ScopedServiceLock lock(service.jobListLock());
  removeJob(service, job);
}

// A job whose server did not answer: the short-lived kind is removed; for a
// normal one the service decides by its redundancy mode.
void handleUnanswered(CHUXService& service, const std::shared_ptr<CPrintJob>& job, uint8_t requestKind) {
  // At the stop the job is kept unregistered; the next start registers it.
  if (service.isStopping()) return;
  if (requestKind == kShortLivedRequestKind)
    removeUnderLock(service, job);
  else
    redundancyPrint(service, job);
}

// The install lock is held for the whole installation, so it cannot overlap a removal made by
// completePrintRequest, which takes the same lock.
void reinstallQueue(CHUXService& service, const std::u16string& queueUuid, const std::u16string& server) {
  ScopedServiceLock lock(service.queueInstallLock());
  std::u16string printerName;
  service.queueWork().installQueue(queueUuid, printerName, 1, server);
}

// The reply's printer port settings become the queue's; a printer on a
// Standard TCP/IP port is pointed at them too, unless its port is to stay a
// loopback one.
void updatePortSettings(CHUXService& service, const std::u16string& queueUuid, const std::u16string& printerName,
                        const trans::SpoolDoneReply& reply) {
  const std::u16string address = narrowToWideLossy(reply.printerAddress);
  const std::u16string lprName = narrowToWideLossy(reply.lprQueueName);
  const DWORD port = static_cast<DWORD>(reply.printerPort);
  const DWORD index = static_cast<DWORD>(reply.snmpIndex);
  {
    // Comparing and storing in one hold keeps another holder of the lock from changing the
    // settings in between. Unchanged settings end the method here, so the Windows port is not
    // reconfigured for every job.
    ScopedServiceLock lock(service.queueRegistryLock());
    if (!queuePortSettingsChanged(queueUuid, address, port, lprName, reply.snmpCommunity, index)) return;
    setQueuePortSettings(queueUuid, address, port, lprName, reply.snmpCommunity, index);
  }
  // By now the new settings are stored for the queue, even where the port itself is left as it is.
  if (service.settings().bidiPortLoopback || printerName.empty()) return;
  const std::u16string portName = getPrinterPortName(printerName);
  if (portName.empty()) return;
  if (!reconfigureStandardTcpPort(portName, address, port, lprName, reply.snmpCommunity, index))
    service.writeEventLog("Failed to configure port", EventSinkLevel::Error);
}

// Codes 0 and 2: the server holds the job under its UUID.
void registerTakenJob(CHUXService& service, trans::CHUXCommClass& server, const std::string& serverJobUuid,
                      const std::u16string& queueUuid, const std::shared_ptr<CPrintJob>& job, uint8_t requestKind,
                      int result, const std::string& reservedText, const std::string& clientAddress) {
  // There is nothing to register without a job; the pre-spool check has none, as its job arrives
  // with a later message.
  if (!job) return;
  // The UUID names the job file: one that is not a plain name cannot be
  // held, and is handled as no answer.
  if (!trans::isPlainName(narrowToWideLossy(serverJobUuid))) {
    service.writeEventLog("Unusable print job UUID received from server for document name: " +
                              wideToNarrowLossy(job->document()),
                          EventSinkLevel::Error);
    handleUnanswered(service, job, requestKind);
    return;
  }
  trans::SpoolDone fields;
  std::u16string printerName;
  {
    // The job is read and changed only inside this scope. What the report needs is copied into
    // fields, because the retries below can wait for a long time and must not hold up other users
    // of the job.
    ScopedJobChange change(service, *job);
    printerName = job->printerName();
    job->takeServerJob(serverJobUuid);
    // Durable before the file takes the name that the UUID gives it: after
    // a crash in between, the record finds its file by the UUID.
    service.storeChangedJob(*job);
    // Only a job without a spooler job has a data file here that must follow the UUID.
    if (!job->hasSpoolerJob()) job->renameDataFileToJobUuid(service.getSpoolPath());
    fields.jobId = serverJobUuid;
    fields.totalPages = job->totalPages();
    fields.dataSize = static_cast<int32_t>(job->dataSize());
    fields.paperSize = job->paperSize();
    fields.duplex = job->duplex();
    fields.colour = job->color();
    fields.copies = job->copies();
  }
  fields.handOverPreference = service.settings().handOverPreference;
  fields.reserved = reservedText;
  fields.clientAddress = clientAddress;

  trans::SpoolDoneReply reply;
  // The reply is reset before each attempt, so that nothing a failed attempt left in it is taken
  // for part of the next reply.
  const bool reported = withRetries(service, "CHUXCommClass::sendPrintSpoolDone call retry ", [&] {
    reply = {};
    return server.sendPrintSpoolDone(fields, reply) == trans::kDone;
  });
  // The timer starts only after the report and its retries, so their waits do not count against
  // the server's time. It must also come before the status check below: a reply with a non-zero
  // status clears the timers again, and in the reverse order the job would be left with one
  // running.
  if (requestKind != kShortLivedRequestKind) {
    ScopedServiceLock lock(service.jobListLock());
    job->startServerTimer(getServerPrintTimeout());
  }
  if (reported && reply.status != 0) {
    ScopedServiceLock lock(service.jobListLock());
    job->clearTimers();  // the job waits for its server without a time-out
  }
  if (!reported) {
    service.writeEventLog("sendPrintSpoolDone failed for document name: " + wideToNarrowLossy(job->document()),
                          EventSinkLevel::Error);
    if (requestKind == kShortLivedRequestKind) {
      // The job is looked up again by its UUID under the lock; if it has left the list in the
      // meantime, removeJob gets null and does nothing.
      removeJobByUuid(service, serverJobUuid);
    } else {
      {
        // The server's hold is dropped before redundancyPrint decides, so that the decision is
        // made on a job no longer tied to that server.
        ScopedJobChange change(service, *job);
        job->dropServerJob();
      }
      redundancyPrint(service, job);
    }
    return;
  }
  // Reached only with a reply that was read; without one, the default values in it would overwrite
  // the queue's port settings.
  updatePortSettings(service, queueUuid, printerName, reply);
  // The name is a claim on the reinstallation. If several jobs of one queue bring this code at the
  // same time, the first thread reinstalls and the others go on without waiting for it.
  if (result == trans::PRINT_RES_OK_UPDATE_QUEUE && service.addActiveName(queueUuid)) {
    reinstallQueue(service, queueUuid, getServerForQueue(queueUuid));
    service.removeActiveName(queueUuid);
  }
}

// A hooked job's paused spooler job.
void deleteSpoolerJob(const CPrintJob& job) {
  // When the printer cannot be opened the spooler job is left as it is, and removeJob still goes
  // on to forget the job.
  const OpenedPrinter printer(job.printerName(), PRINTER_ALL_ACCESS);
  if (!printer) return;
  SetJobW(printer.get(), static_cast<DWORD>(job.spoolerJobId()), 0, nullptr, JOB_CONTROL_DELETE);
}

// The job hand-over is taken only for a spool file directly in the spool
// folder; any other file is left alone.
bool acceptsSpoolFile(CHUXService& service, const PrintJobMessage& message, const char* typeName) {
  if (isSpoolFileInSpoolFolder(message.spoolFilePath, service.getSpoolPath())) return true;
  service.writeEventLog(std::string(typeName) + " names a spool file that is not in the spool folder; the job is dropped",
                        EventSinkLevel::Warning);
  return false;
}

// The type selects the layout for decodePrintJobMessage. Callers drop the message without a reply
// when no value comes back.
std::optional<PrintJobMessage> decodeBody(const PipeRequest& request, ServicePipeMessageType type) {
  const pipecodec::PipeReader fields = request.fields();
  return decodePrintJobMessage(type, fields.position(), fields.remaining());
}

}  // namespace

// Address and port come from the same source: a queue without an address of its own takes both
// from the settings, so its port is never joined to the default address.
ServerEndpoint serverOfQueue(CHUXService& service, const std::u16string& queueUuid) {
  const std::u16string address = getQueueServerIp(queueUuid);
  if (address.empty()) return {service.settings().serverAddress, service.settings().serverPort};
  return {wideToNarrowLossy(address), getQueueServerPort(queueUuid)};
}

// The job's own server comes first, since its queue may name another one by now. A null job, or
// one without an address, falls back to the queue's server.
ServerEndpoint serverOfJob(CHUXService& service, const std::shared_ptr<CPrintJob>& job,
                           const std::u16string& queueUuid) {
  if (job && !job->serverAddress().empty()) return {wideToNarrowLossy(job->serverAddress()), job->serverPort()};
  return serverOfQueue(service, queueUuid);
}

// The search and the insertion share one hold of the lock, so of two threads with the same UUID
// exactly one gets true. That one must call removeActiveName when done, or later claims for the
// queue keep failing.
bool CHUXService::addActiveName(const std::u16string& queueUuid) {
  ScopedServiceLock lock(activeNamesLock());
  if (std::find(activeNames_.begin(), activeNames_.end(), queueUuid) != activeNames_.end()) return false;
  activeNames_.push_back(queueUuid);
  return true;
}

void CHUXService::removeActiveName(const std::u16string& queueUuid) {
  ScopedServiceLock lock(activeNamesLock());
  const auto found = std::find(activeNames_.begin(), activeNames_.end(), queueUuid);
  if (found != activeNames_.end()) activeNames_.erase(found);
}

// Builds the job, takes over its spool file, and lists and stores it. Null means that the job data
// was not accepted, the file could not be taken, or the printer belongs to no queue. The fields
// are set without the lock because no other thread can reach the job before it is in the list.
std::shared_ptr<CPrintJob> jobQueueJobClient(CHUXService& service, const PrintJobMessage& message) {
  auto job = std::make_shared<CPrintJob>();
  if (!job->setJobInfo(message.blob.data(), static_cast<DWORD>(message.blob.size()))) return nullptr;
  if (!job->jobRenameSpooledFileWhenRecieved(service.getSpoolPath(), message.spoolFilePath)) return nullptr;
  job->setSessionId(message.sessionId);
  job->setSpoolerJobId(-1);
  job->setJobText(message.jobText);

  const std::u16string printerName = job->printerName();
  const std::u16string queueUuid = getQueueUuidForPrinter(printerName);
  // The spool file is already taken over at this point and the job is not yet listed, so no later
  // removeJob would delete the file; it has to go here.
  if (queueUuid.empty()) {
    DeleteFileW(job->dataFilePath().c_str());
    reportError(service, "client::CHUXService::jobQueueJobClient", kNotAQueueLine,
                wideToNarrowLossy(printerName) + " is not a Velmora printer, will not submit the job");
    return nullptr;
  }
  job->setQueueUuid(queueUuid);
  job->setServerAddress(getQueueServerIp(queueUuid));
  job->setServerPort(getQueueServerPort(queueUuid));
  job->setPrinterAddress(getQueueIp(queueUuid));
  job->setPrinterPort(static_cast<uint16_t>(getQueuePort(queueUuid)));
  job->setLprQueueName(wideToNarrowLossy(getQueueLprName(queueUuid)));
  job->setUserDomain(message.userDomain);
  job->setDataSize(getFileSize(job->dataFilePath()));
  {
    ScopedServiceLock lock(service.queueRegistryLock());
    setQueuePrinterName(queueUuid, printerName);
  }
  PendingRecord record;
  {
    // The record is prepared in the same hold that lists the job, so it matches the job as others
    // first see it. Writing it waits until the lock is released, which keeps storage delays away
    // from other users of the list.
    ScopedServiceLock lock(service.jobListLock());
    service.jobList().push_back(job);
    record = service.prepareStoredJob(*job, false);
  }
  service.writeStoredJob(std::move(record));
  return job;
}

// Returns the server's code, or kNoServerAnswer when no attempt got a reply. A refusal is a reply
// too and is not repeated; only a failed exchange is. The job UUID is empty after a failure.
int sendPrintRequestWithRetry(CHUXService& service, const PrintRequestArgs& args, std::string& serverJobUuid) {
  serverJobUuid.clear();
  const ServerEndpoint endpoint = serverOfQueue(service, args.queueUuid);
  trans::CHUXCommClass server(endpoint.address, endpoint.port, connectTimeout(args.requestKind));

  trans::PrintRequest fields;
  fields.userName = args.userName;
  fields.domain = args.userDomain;
  fields.documentName = args.document;
  fields.queueUuid = wideToNarrowLossy(args.queueUuid);
  fields.clientUniqueId = wideToNarrowLossy(getClientUniqueId());
  if (args.requestKind != kShortLivedRequestKind) fillWorkstationDetails(service, args.queueUuid, fields);
  fields.sessionId = static_cast<int32_t>(args.sessionId);
  fields.logonIdLow = static_cast<int32_t>(args.logonIdLow);
  fields.logonIdHigh = static_cast<int32_t>(args.logonIdHigh);
  fields.requestText = args.printRequestText;
  fields.machineName = args.machineName;
  fields.notifyName = args.notifyName;
  fields.requestKind = args.requestKind;
  fields.passThroughText = args.passThroughText;
  fields.passThroughFlag = args.passThroughFlag;
  fields.passThroughFlag2 = args.passThroughNumber;
  fields.widePassThroughText = args.widePassThroughText;
  fields.requestGuestPrint = service.settings().requestGuestPrint;

  uint16_t code = 0;
  const bool answered = withRetries(service, "CHUXCommClass::sendPrintRequest call retry ", [&] {
    return server.sendPrintRequest(fields, code, serverJobUuid) == trans::kDone;
  });
  if (!answered) {
    // A failed attempt may have left text here, and callers take a non-empty UUID as coming from
    // an answer.
    serverJobUuid.clear();
    service.writeEventLog("CHUXCommClass::sendPrintRequest failed for document name: " +
                              wideToNarrowLossy(args.document),
                          EventSinkLevel::Error);
    return kNoServerAnswer;
  }
  // The code travels as 16 unsigned bits but is meant as signed: 65535 comes out as -1, while 0
  // and 2 stay as they are.
  return static_cast<int16_t>(code);
}

// Acts on a result wherever it came from: a request just made, or the answer that a pre-spool
// check handed to the client. The job may be null for a refusal; the removals then do nothing and
// only the queue's part is carried out.
void completePrintRequest(CHUXService& service, const std::string& serverJobUuid, const std::u16string& queueUuid,
                          const std::shared_ptr<CPrintJob>& job, uint8_t requestKind, int result,
                          const std::string& reservedText, const std::string& clientAddress) {
  const ServerEndpoint endpoint = serverOfJob(service, job, queueUuid);
  trans::CHUXCommClass server(endpoint.address, endpoint.port, connectTimeout(requestKind));
  // An answer shows the servers are there again: the jobs decided without
  // them are reported now.
  if (requestKind != kShortLivedRequestKind && result != kNoServerAnswer) service.redundancySync();
  switch (result) {
    case trans::PRINT_RES_OK:
    case trans::PRINT_RES_OK_UPDATE_QUEUE:
      registerTakenJob(service, server, serverJobUuid, queueUuid, job, requestKind, result, reservedText,
                       clientAddress);
      break;
    case trans::PRINT_RES_WRONG_DRIVER_HARD: {
      // The server is read before the queue is touched, because the installation needs it as an
      // argument.
      const std::u16string queueServer = getServerForQueue(queueUuid);
      removeUnderLock(service, job);
      reinstallQueue(service, queueUuid, queueServer);
      break;
    }
    case trans::PRINT_RES_NO_PRINTER_ERASE_QUEUE: {
      // removeUnderLock has released the job-list lock when it returns, so the install lock below
      // is never waited for while the list is blocked.
      removeUnderLock(service, job);
      ScopedServiceLock lock(service.queueInstallLock());
      service.queueWork().removeQueue(queueUuid);
      break;
    }
    case kNoServerAnswer:
      handleUnanswered(service, job, requestKind);
      break;
    default:  // access denied, printer stopped or failed, no printer, and any other code
      removeUnderLock(service, job);
      break;
  }
}

// The request is taken by value because its queue, names and document are overwritten from the
// job. The caller supplies the rest, such as the session, the request kind and the pass-through
// fields.
int submitJobToServer(CHUXService& service, const std::shared_ptr<CPrintJob>& job, PrintRequestArgs request,
                      const std::string& reservedText) {
  std::u16string printerName;
  {
    ScopedServiceLock lock(service.jobListLock());
    request.queueUuid = job->queueUuid();
    request.userName = job->userName();
    request.userDomain = job->userDomain();
    request.document = job->document();
    request.machineName = job->machineName();
    request.notifyName = job->notifyName();
    printerName = job->printerName();
  }
  // A job that carries no queue UUID is matched to its queue through the printer name.
  if (request.queueUuid.empty()) request.queueUuid = getQueueUuidForPrinter(printerName);
  std::string serverJobUuid;
  const int result = sendPrintRequestWithRetry(service, request, serverJobUuid);
  // The completion runs for every result, so that a job the server refused
  // or did not answer is removed or decided about, never left behind.
  completePrintRequest(service, serverJobUuid, request.queueUuid, job, request.requestKind, result, reservedText, "");
  return result;
}

// Jobs that still have to be offered to a server: not held by one, not handled, not printing and
// not tied to a spooler job. The copied pointers keep the jobs alive, so the caller can work
// through them after the lock is released.
JobList unregisteredJobs(CHUXService& service) {
  JobList jobs;
  ScopedServiceLock lock(service.jobListLock());
  for (const auto& job : service.jobList())
    if (job->serverJobUuid().empty() && !job->handled() && !job->hasSpoolerJob() && !job->printing())
      jobs.push_back(job);
  return jobs;
}

void registerRestoredJobs(CHUXService& service, const JobList& jobs) {
  for (const auto& job : jobs) {
    // Checked before each job, since a single one can take all its retries. The jobs not reached
    // stay listed without a server UUID.
    if (service.isStopping()) return;
    PrintRequestArgs request;
    {
      ScopedServiceLock lock(service.jobListLock());
      request.sessionId = job->sessionId();
    }
    submitJobToServer(service, job, request, "");
  }
}

// Takes ownership of the JobList passed as the parameter, which must come from new and must not be
// used or deleted by the starter afterwards.
DWORD WINAPI threadRegisterRestoredJobs(LPVOID parameter) {
  const std::unique_ptr<JobList> jobs(static_cast<JobList*>(parameter));
  // An exception that left a thread function would end the whole service process, so it has to
  // stop here.
  try {
    if (g_service) registerRestoredJobs(*g_service, *jobs);
  } catch (...) {
    // A text that does not convert ends the registrations; the jobs stay.
  }
  return 0;
}

// The caller must hold the job-list lock, and keeps it through the record, the file and the list
// entry, so no other holder sees a half-removed job. Pointers held elsewhere stay valid, but their
// job is then no longer listed.
void removeJob(CHUXService& service, const std::shared_ptr<CPrintJob>& job) {
  assert(service.jobListLock().heldByThisThread());
  if (!job) return;
  // Its record goes first: a crash before its file goes leaves a file that
  // the next start adopts, never a record of a job without its data.
  service.unstoreJob(*job);
  // An empty path also means there is nothing to delete; handlePrintJobFromLibrary clears the path
  // to protect a file that was not taken over.
  if (!job->hasSpoolerJob() && !job->isFinished() && !job->dataFilePath().empty())
    DeleteFileW(job->dataFilePath().c_str());
  if (job->hasSpoolerJob()) {
    deleteSpoolerJob(*job);
    service.forget(static_cast<DWORD>(job->spoolerJobId()));
  }
  std::erase(service.jobList(), job);
}

std::shared_ptr<CPrintJob> findJobByUuid(CHUXService& service, const std::string& serverJobUuid) {
  return service.findJobByUuid(serverJobUuid);
}

void removeJobByUuid(CHUXService& service, const std::string& serverJobUuid) {
  // One hold covers the search and the removal, so the job found cannot be removed by another
  // thread in between.
  ScopedServiceLock lock(service.jobListLock());
  removeJob(service, findJobByUuid(service, serverJobUuid));
}

// The whole path in one message: the job is stored first, then the server is asked, then the
// answer is acted on. No reply is written to the pipe, so the sender does not learn the result
// here.
void handlePrintJob(CHUXService& service, PipeRequest& request) {
  const auto message = decodeBody(request, MESSAGE_TYPE_PRINT_JOB);
  if (!message || !acceptsSpoolFile(service, *message, "MESSAGE_TYPE_PRINT_JOB")) return;
  const auto job = jobQueueJobClient(service, *message);
  if (!job) return;
  PrintRequestArgs args;
  {
    ScopedServiceLock lock(service.jobListLock());
    args.queueUuid = job->queueUuid();
    args.userName = job->userName();
    args.userDomain = job->userDomain();
    args.document = job->document();
    args.machineName = job->machineName();
    args.notifyName = job->notifyName();
  }
  args.sessionId = message->sessionId;
  args.logonIdLow = message->logonIdLow;
  args.logonIdHigh = message->logonIdHigh;
  args.printRequestText = message->printRequestText;
  args.requestKind = message->requestKind;
  std::string serverJobUuid;
  const int result = sendPrintRequestWithRetry(service, args, serverJobUuid);
  // The client address belongs to the hand-over after a pre-spool check.
  completePrintRequest(service, serverJobUuid, args.queueUuid, job, message->requestKind, result, "", "");
}

// Second half of a pre-spool check: the sender returns the server's answer together with the spool
// file. The version and the UUID are checked before the file is taken over, so a message dropped
// for either leaves its file where it was.
void handlePrintJobChecked(CHUXService& service, PipeRequest& request) {
  const auto message = decodeBody(request, MESSAGE_TYPE_PRINT_JOB_CHECKED);
  if (!message || message->checkedVersion != 1) return;
  // The sender's UUID names the job file once the job is held.
  if (!message->serverJobUuid.empty() && !trans::isPlainName(narrowToWideLossy(message->serverJobUuid))) {
    service.writeEventLog("MESSAGE_TYPE_PRINT_JOB_CHECKED carries a job UUID that is not a plain name; the job is dropped",
                          EventSinkLevel::Warning);
    return;
  }
  if (!acceptsSpoolFile(service, *message, "MESSAGE_TYPE_PRINT_JOB_CHECKED")) return;
  const auto job = jobQueueJobClient(service, *message);
  if (!job) return;
  const std::u16string queueUuid = getQueueUuidForPrinter(job->printerName());
  // No print request: the pre-spool check made it.
  completePrintRequest(service, message->serverJobUuid, queueUuid, job, message->requestKind, message->checkResult, "",
                       message->clientAddress);
}

// First half of a pre-spool check: asks the server before there is a spool file, so no job is
// created. The fields have no names on the pipe and must be read in exactly the order in which
// they were written.
void handlePreSpoolCheck(CHUXService& service, PipeRequest& request) {
  PrintRequestArgs args;
  std::u16string printerName;
  try {
    pipecodec::PipeReader reader = request.fields();
    if (reader.u32() != 1) return;
    printerName = reader.wide();
    args.userName = reader.wide();
    args.userDomain = reader.wide();
    args.document = reader.wide();
    args.machineName = reader.wide();
    args.notifyName = reader.wide();
    args.sessionId = reader.u32();
    args.logonIdLow = reader.u32();
    args.logonIdHigh = reader.u32();
    args.printRequestText = reader.narrow();
    args.requestKind = reader.u8();
  } catch (const pipecodec::PipeFieldError&) {
    return;  // a field past the end: dropped without reply
  }
  args.queueUuid = getQueueUuidForPrinter(printerName);
  if (args.queueUuid.empty()) {
    reportError(service, "client::CHUXService::threadNamedPipeWorker", __LINE__,
                wideToNarrowLossy(printerName) + " is not a Velmora printer, will not submit the job");
    // The client is waiting for an answer, so an unknown printer gets a reply, unlike a message
    // that cannot be read.
    writePreSpoolCheckReply(request.pipe(), "", static_cast<int32_t>(ServicePipeResult::Ignore));
    return;
  }
  std::string serverJobUuid;
  const int result = sendPrintRequestWithRetry(service, args, serverJobUuid);
  const bool taken = result == trans::PRINT_RES_OK || result == trans::PRINT_RES_OK_UPDATE_QUEUE;
  if (taken && serverJobUuid.empty())
    reportToEventLog(EventSinkLevel::Error, wideToUtf8(product::kServiceEventSource), "CHUXService",
                     "client::CHUXService::threadNamedPipeWorker", __LINE__,
                     "Empty print job UUID recieved from server");
  // The reply goes out before a refusal is acted on, so the client does not wait while a queue is
  // reinstalled or removed. No job is passed on below: for a wrong driver, for example, the queue
  // is reinstalled and there is nothing to remove.
  writePreSpoolCheckReply(request.pipe(), serverJobUuid, result);
  // A refusal is handled at once; a taken job is completed by the hand-over
  // that carries this answer.
  if (!serverJobUuid.empty() && !taken && result != kNoServerAnswer)
    completePrintRequest(service, serverJobUuid, args.queueUuid, nullptr, args.requestKind, result, "", "");
}

namespace {

// Of the nested request only the pass-through fields are filled from the pipe;
// handlePrintJobFromLibrary adds the session and kind, and submitJobToServer the names.
struct LibraryJobMessage {
  uint32_t version = 0;
  std::string reservedText;
  uint32_t sessionId = 0;
  std::u16string userName, userDomain, document;
  std::string queueUuid;
  PrintRequestArgs request;
  std::u16string spoolFilePath;
};

std::optional<LibraryJobMessage> readLibraryJobMessage(const PipeRequest& request) {
  LibraryJobMessage m;
  try {
    pipecodec::PipeReader reader = request.fields();
    // Read only to move past the byte; without it every later field would be taken from the wrong
    // place.
    reader.u8();
    m.version = reader.u32();
    // Another version may have another layout, so nothing more is read. The message is still
    // returned, which lets the caller reply that the version is not supported instead of dropping
    // it.
    if (m.version != 0) return m;
    m.reservedText = reader.narrow();
    m.sessionId = reader.u32();
    m.userName = reader.wide();
    m.userDomain = reader.wide();
    m.document = reader.wide();
    m.queueUuid = reader.narrow();
    m.request.passThroughFlag = reader.u8() != 0;
    m.request.passThroughNumber = reader.i32();
    m.spoolFilePath = reader.wide();
    m.request.widePassThroughText = reader.wide();  // a length of 0 reads as empty
    // These two bytes are skipped as well, to reach the pass-through text behind them.
    reader.u8();
    reader.u8();
    m.request.passThroughText = reader.narrow();
  } catch (const pipecodec::PipeFieldError&) {
    return std::nullopt;  // a field past the end: dropped without reply
  }
  return m;
}

// Refusals without a reply of their own, such as a wrong driver or a stopped printer, are all
// reported as NoSuchServerQueue.
ServicePipeResult libraryJobReply(int result) {
  switch (result) {
    case kNoServerAnswer: return ServicePipeResult::ServerUnreachable;
    case trans::PRINT_RES_OK:
    case trans::PRINT_RES_OK_UPDATE_QUEUE: return ServicePipeResult::Success;  // both hold the job
    case trans::PRINT_RES_ACCESS_DENIED: return ServicePipeResult::Unauthorised;
    default: return ServicePipeResult::NoSuchServerQueue;
  }
}

}  // namespace

// Once the message is decoded, each way out writes one reply, so the waiting library is told of a
// failure too. The success reply comes last, after the retries and the report to the server.
void handlePrintJobFromLibrary(CHUXService& service, PipeRequest& request) {
  const auto message = readLibraryJobMessage(request);
  if (!message) return;
  if (message->version != 0) {
    writeServicePipeReply(request.pipe(), ServicePipeResult::VersionNotSupported, u"");
    return;
  }
  if (!isSpoolFileInSpoolFolder(message->spoolFilePath, service.getSpoolPath())) {
    service.writeEventLog("MESSAGE_TYPE_PRINT_JOB_FROM_DLL names a spool file that is not in the spool folder; the job is dropped",
                          EventSinkLevel::Warning);
    writeServicePipeReply(request.pipe(), ServicePipeResult::Failed, u"");
    return;
  }
  const auto job = service.createJob(message->userName, message->document, service.settings().serverAddress,
                                     service.settings().serverPort, message->spoolFilePath, "", 0);
  // The job already exists when its file is taken over, so a failure has to remove it again.
  if (!job->jobRenameSpooledFileWhenRecieved(service.getSpoolPath(), message->spoolFilePath)) {
    ScopedServiceLock lock(service.jobListLock());
    job->setDataFilePath(u"");  // the spool file that could not be taken stays where it is
    removeJob(service, job);
    writeServicePipeReply(request.pipe(), ServicePipeResult::Failed, u"");
    return;
  }
  {
    // These must be set before submitJobToServer, which reads the queue and the domain from the
    // job and not from the message.
    ScopedJobChange change(service, *job);
    job->setUserDomain(message->userDomain);
    job->setQueueUuid(narrowToWideLossy(message->queueUuid));
    job->setDataSize(getFileSize(job->dataFilePath()));
  }
  PrintRequestArgs args = message->request;
  args.sessionId = message->sessionId;
  // As a short-lived request it is sent without the workstation details, starts no server timer
  // and never goes to redundancy: if the server does not answer, the job is removed and the
  // library gets ServerUnreachable.
  args.requestKind = kShortLivedRequestKind;
  const int result = submitJobToServer(service, job, args, message->reservedText);
  writeServicePipeReply(request.pipe(), libraryJobReply(result), u"");
}

}  // namespace client
