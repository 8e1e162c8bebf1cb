#include "client/huxservice/print_worker.h"

#include <optional>
#include <stdexcept>

#include "client/huxservice/chux_service.h"
#include "client/huxservice/job_intake.h"
#include "client/huxservice/print_job_sender.h"
#include "client/huxservice/print_progress.h"
#include "common/product.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"

namespace client {
namespace {

constexpr DWORD kFirstProgressReportMs = 2000;
constexpr DWORD kProgressReportIntervalMs = 28000;
constexpr DWORD kSpoolerJobPollMs = 100;

// Test machines shorten the waits of a release.
DWORD waitSetting(const char16_t* name, DWORD fallback) {
  const DWORD value = regGetDword(HKEY_LOCAL_MACHINE, product::kRegistryRoot, name);
  return value ? value : fallback;
}

PrintProgressReporter::Timings progressTimings() {
  PrintProgressReporter::Timings timings;
  timings.beforeReport = std::chrono::milliseconds(waitSetting(u"PrintProgressFirstReportms", kFirstProgressReportMs));
  timings.afterReport =
      std::chrono::milliseconds(waitSetting(u"PrintProgressReportIntervalms", kProgressReportIntervalMs));
  return timings;
}

// What the worker reads of the job, copied under the job list lock; the
// record itself may change while the worker runs.
struct JobSnapshot {
  std::string serverAddress;  // UTF-8
  uint16_t serverPort = 0;
  std::u16string dataFile;
  std::u16string userName;
  std::u16string document;
  uint16_t totalPages = 0;
  bool hooked = false;
};

JobSnapshot snapshotOf(const CPrintJob& job) {
  JobSnapshot s;
  s.serverAddress = wideToUtf8(job.serverAddress());
  s.serverPort = job.serverPort();
  s.dataFile = job.dataFilePath();
  s.userName = job.userName();
  s.document = job.document();
  s.totalPages = job.totalPages();
  s.hooked = job.hasSpoolerJob();
  return s;
}

// Runs endRelease on every way out of the worker.
class ReleaseEnd {
 public:
  ReleaseEnd(CHUXService& service, std::shared_ptr<CPrintJob> job) : service_(service), job_(std::move(job)) {}
  ~ReleaseEnd() { endRelease(service_, job_); }
  ReleaseEnd(const ReleaseEnd&) = delete;
  ReleaseEnd& operator=(const ReleaseEnd&) = delete;

 private:
  CHUXService& service_;
  std::shared_ptr<CPrintJob> job_;
};

// A hooked job's data waits paused in the spooler: the spooler prints it
// once resumed. The result says whether the resume was taken.
void releaseHookedJob(CHUXService& service, const std::shared_ptr<CPrintJob>& job, const PrintCommenceArgs& args,
                      const JobSnapshot& snapshot, trans::CHUXCommClass& server) {
  const bool stateSent = server.sendPrintState(args.jobId, kPrintStateSending) == trans::kDone;
  const bool released = releaseHeldSpoolerJob(service, job);
  if (stateSent)
    server.sendPrintResult(args.jobId, snapshot.totalPages, released ? kPrintResultPrinted : kPrintResultNotPrinted);
}

int sendToDevice(const std::shared_ptr<CPrintJob>& job, const PrintCommenceArgs& args, const JobSnapshot& snapshot,
                 PrintJobSender& sender, const LprJob* lpr) {
  // A DELETE_JOB sets the flag while the data goes out; the send stops
  // after the block in hand.
  PrintProgressReporter progress(
      snapshot.serverAddress, snapshot.serverPort, args.jobId, [job] { return job->deleting() != 0; },
      progressTimings());
  return lpr ? sender.sendLpr(snapshot.dataFile, kPrintBlockSize, *lpr, progress)
             : sender.sendRaw(snapshot.dataFile, kPrintBlockSize, progress);
}

void printToDevice(CHUXService& service, const std::shared_ptr<CPrintJob>& job, const PrintCommenceArgs& args,
                   const JobSnapshot& snapshot, trans::CHUXCommClass& server) {
  PrintJobSender sender(PrintTimeouts::fromSettings(service.settings()));
  if (const int error = sender.connect(args.deviceAddress, args.devicePort)) {
    // The job stays held for a later release.
    server.sendPrintState(args.jobId, printStateForConnectError(error));
    return;
  }
  std::optional<LprJob> lpr;
  if (!args.lprQueueName.empty()) {
    lpr.emplace();
    lpr->queue = args.lprQueueName;
    lpr->jobNumber = args.lprJobNumber == kNextLprJobNumber ? service.nextLprJobNumber() : args.lprJobNumber;
    try {
      lpr->user = lprUserText(args.userName, snapshot.userName);
      lpr->jobName = lprJobNameText(args.jobName, snapshot.document);
    } catch (const std::range_error&) {
      // A name that is not text cannot go into the control file: the job is
      // not printed, and stays held.
      server.sendPrintResult(args.jobId, snapshot.totalPages, kPrintResultNotPrinted);
      return;
    }
  }
  server.sendPrintState(args.jobId, kPrintStateSending);
  const int result = sendToDevice(job, args, snapshot, sender, lpr ? &*lpr : nullptr);
  server.sendPrintResult(args.jobId, snapshot.totalPages, printResultForSend(result));
}

// The text cut only when it is the job's own; an override goes whole.
std::string controlFileText(const std::u16string& override, const std::u16string& fromJob, size_t maxBytes) {
  if (!override.empty()) return wideToUtf8(override);
  return cutUtf8(wideToUtf8(fromJob), maxBytes);
}

}  // namespace

uint8_t printStateForConnectError(int error) {
  switch (error) {
    case WSAECONNREFUSED:
      return kPrintStateRefused;
    case WSAETIMEDOUT:
      return kPrintStateTimedOut;
    case WSAEHOSTDOWN:
      return kPrintStateHostDown;
    case WSAEHOSTUNREACH:
      return kPrintStateHostUnreachable;
    case kPrintAddressUnusable:
      return kPrintStateAddressUnusable;
    default:
      return kPrintStateConnectFailed;
  }
}

uint8_t printResultForSend(int sendResult) {
  switch (sendResult) {
    case kPrintSent:
      return kPrintResultPrinted;
    case kPrintDataRefused:
    case kPrintProtocolWriteFailed:
    case kPrintAckMissing:
      return kPrintResultDeviceFailed;
    case kPrintAborted:
      return kPrintResultAborted;
    case kPrintAckNegative:
      return kPrintResultDeviceRefused;
    default:
      return kPrintResultNotPrinted;
  }
}

std::string cutUtf8(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  // Back off continuation bytes so that the cut falls before a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string lprUserText(const std::u16string& override, const std::u16string& jobUserName) {
  return controlFileText(override, jobUserName, kLprUserBytes);
}

std::string lprJobNameText(const std::u16string& override, const std::u16string& jobDocument) {
  return controlFileText(override, jobDocument, kLprJobNameBytes);
}

bool releaseHeldSpoolerJob(CHUXService& service, const std::shared_ptr<CPrintJob>& job) {
  CPrintJob spoolerSide;
  {
    ScopedServiceLock lock(service.jobListLock());
    spoolerSide = *job;
  }
  const bool released = spoolerSide.releaseSpoolerJob(service, waitSetting(u"SpoolerJobPollms", kSpoolerJobPollMs));
  ScopedJobChange change(service, *job);
  job->setSpoolerJobId(-1);
  return released;
}

void endRelease(CHUXService& service, const std::shared_ptr<CPrintJob>& job) {
  if (!job) return;
  ScopedServiceLock lock(service.jobListLock());
  // Found by the object, not by its UUID, which may have changed meanwhile.
  if (service.findJobIndex(job) < 0) return;  // removed meanwhile
  // A DELETE_JOB answered while the job was printing has promised its
  // removal, however the printing ended.
  if (job->deleting())
    removeJob(service, job);
  else
    job->endPrinting();
}

void runPrintWorker(CHUXService& service, const PrintCommenceArgs& args) {
  std::shared_ptr<CPrintJob> job;
  {
    ScopedServiceLock lock(service.jobListLock());
    job = findJobByUuid(service, args.jobId);
  }
  if (!job) return;
  const ReleaseEnd end(service, job);
  JobSnapshot snapshot;
  {
    ScopedServiceLock lock(service.jobListLock());
    snapshot = snapshotOf(*job);
  }
  trans::CHUXCommClass server(snapshot.serverAddress, snapshot.serverPort);
  if (snapshot.hooked)
    releaseHookedJob(service, job, args, snapshot, server);
  else
    printToDevice(service, job, args, snapshot, server);
}

DWORD WINAPI threadPrintNormalWorker(LPVOID parameter) {
  const std::unique_ptr<PrintCommenceArgs> args(static_cast<PrintCommenceArgs*>(parameter));
  try {
    if (g_service) runPrintWorker(*g_service, *args);
  } catch (...) {
    // A text that does not convert ends this release only; the job has been
    // handed back by then.
  }
  return 1;
}

bool startPrintWorker(CHUXService& service, std::unique_ptr<PrintCommenceArgs> args) {
  HANDLE worker = CreateThread(nullptr, 0, threadPrintNormalWorker, args.get(), 0, nullptr);
  if (!worker) return false;
  args.release();  // the worker's now
  // Listed, so that the shutdown waits for it before the job list is saved.
  service.recordThread(worker, kThreadPrintWorker);
  return true;
}

}  // namespace client
