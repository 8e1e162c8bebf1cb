// The listeners for the servers' connections and the command worker: one
// command per connection, taken only from a configured server's address,
// dispatched by its number.
#include "client/huxservice/server_commands.h"

#include <memory>

#include "client/huxservice/chux_service.h"
#include "client/huxservice/job_intake.h"
#include "client/huxservice/print_worker.h"
#include "client/huxservice/server_command_handlers.h"
#include "client/huxservice/service_entry.h"
#include "client/huxservice/tray_notifications.h"
#include "common/file_helpers.h"
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"

namespace client {
namespace {

constexpr char kListenHost[] = "0.0.0.0";
constexpr DWORD kParkedSleepMs = 1000;
// At most this many connections of one listener are read and served at
// once; with all of them busy the listener waits for one to end before it
// accepts again. Each worker reads its command under the transport's
// time-outs, so a silent peer holds its slot for a bounded time and never
// delays the connections of others.
constexpr LONG kMostConnectionWorkers = 64;

constexpr int kPrintCommence = 3;
constexpr int kDeleteJob = 12;
constexpr int kQueueRequest = 18;
constexpr int kHandOverRequest = 23;
constexpr int kHandOverTicket = 24;
constexpr int kClientMessageRequest = 26;
constexpr int kJobPageInfoRequest = 34;
constexpr int kPrinterStatusQuery = 39;
constexpr int kClientStatus = 43;
constexpr int kTicketTimeEstimate = 45;
constexpr int kPrintDivert = 54;
constexpr int kFollowPrintPrinter = 60;

// What a connection's worker owns: the shutdown flag, the command object of
// the accepted connection, whose destruction closes it, and the listener's
// worker slot, given back when the worker ends.
struct ConnectionContext {
  std::shared_ptr<ThreadParameters> parameters;
  std::unique_ptr<trans::CHUXCommClass> command;
  HANDLE slots = nullptr;
  bool handOverTicketOnly = false;

  ConnectionContext(std::shared_ptr<ThreadParameters> p, std::unique_ptr<trans::CHUXCommClass> c, HANDLE s,
                    bool ticketOnly)
      : parameters(std::move(p)), command(std::move(c)), slots(s), handOverTicketOnly(ticketOnly) {}
  ~ConnectionContext() {
    command.reset();
    ReleaseSemaphore(slots, 1, nullptr);
  }
  ConnectionContext(const ConnectionContext&) = delete;
  ConnectionContext& operator=(const ConnectionContext&) = delete;
};

// A hooked job whose spooler job has gone (printed, deleted or no longer
// listed) can no longer be released: it is dropped, and the release is then
// refused as for an unknown job. The spooler is asked without the job list
// lock; a job that a worker serves is not asked about.
void dropVanishedHookedJob(CHUXService& service, const std::string& jobId) {
  std::shared_ptr<CPrintJob> job;
  CPrintJob probe;
  {
    ScopedServiceLock lock(service.jobListLock());
    job = findJobByUuid(service, jobId);
    if (!job || !job->hasSpoolerJob() || job->printing() || job->deleting()) return;
    probe = *job;
  }
  // A printer that cannot be opened says nothing about its job.
  if (probe.getSpoolerJobPosition() != 0) return;
  ScopedServiceLock lock(service.jobListLock());
  if (findJobByUuid(service, jobId) == job && job->hasSpoolerJob() && !job->printing() && !job->deleting())
    removeJob(service, job);
}

std::unique_ptr<PrintCommenceArgs> printCommenceArgs(const trans::PrintCommence& fields) {
  auto args = std::make_unique<PrintCommenceArgs>();
  args->jobId = fields.jobId;
  args->deviceAddress = fields.deviceAddress;
  args->lprQueueName = fields.lprQueueName;
  args->userName = fields.userName;
  args->jobName = fields.jobName;
  args->devicePort = fields.devicePort;
  args->lprJobNumber = fields.lprJobNumber;
  return args;
}

// A printer the server offers for follow-print printing: into the list of
// the queue the record names, stamped now, and to the tray client of the
// record's session. Whether the tray client heard it changes nothing.
void addFollowPrintPrinter(CHUXService& service, const FollowPrintPrinter& printer) {
  service.followPrintList().add(utf8ToWide(printer.queueUuid), printer, currentTime());
  sendTrayFollowPrintEntry(printer);
}

void handleFollowPrintPrinter(CHUXService& service, trans::CHUXCommClass& command) {
  FollowPrintPrinter printer;
  if (command.getFollowPrintPrinter(&printer) != trans::kDone) return;
  addFollowPrintPrinter(service, printer);
  service.clearRedundancyFlag();
}

void handlePrintCommence(CHUXService& service, trans::CHUXCommClass& command) {
  trans::PrintCommence fields;
  if (command.getPrintCommence(fields) != trans::kDone) return;
  dropVanishedHookedJob(service, fields.jobId);
  std::shared_ptr<CPrintJob> job;
  std::string refusal;
  uint16_t answer = trans::SJR_JOB_ERROR;
  EventSinkLevel level = EventSinkLevel::Error;
  {
    ScopedServiceLock lock(service.jobListLock());
    job = findJobByUuid(service, fields.jobId);
    if (!job) {
      refusal = "PRINT_COMMENCE - Print job does not exist on client (" + fields.jobId + ") SJR_JOB_ERROR";
    } else if (job->handled()) {
      answer = trans::SJR_JOB_3RD;
      level = EventSinkLevel::Warning;
      refusal = "PRINT_COMMENCE - job does exists, but is already printed in redundancy mode (" + fields.jobId +
                ") SJR_JOB_3RD";
    } else if (job->printing() || job->deleting()) {
      refusal =
          "PRINT_COMMENCE - job does exists, but is already printing/deleting (" + fields.jobId + ") SJR_JOB_ERROR";
    } else {
      // Marked under the lock that tested it: of two releases of one job,
      // only one starts a worker.
      job->beginPrinting();
      job->clearTimers();
    }
  }
  if (!refusal.empty()) {
    command.getPrintCommenceSendResult(answer);
    service.writeEventLog(refusal, level);
    return;
  }
  // The job is held again before the record of the failure is written: a
  // release that follows the record finds the job releasable.
  if (command.getPrintCommenceSendResult(trans::kReleaseAccepted) != trans::kDone) {
    // The server did not hear the release taken: the job is held as before.
    endRelease(service, job);
    service.writeEventLog("PRINT_COMMENCE - getPrintCommenceSendResult failed", EventSinkLevel::Error);
  } else if (!startPrintWorker(service, printCommenceArgs(fields))) {
    endRelease(service, job);
    service.writeEventLog("PRINT_COMMENCE - the print worker could not be started (" + fields.jobId + ")",
                          EventSinkLevel::Error);
  }
  service.clearRedundancyFlag();
}

void handleDeleteJob(CHUXService& service, trans::CHUXCommClass& command) {
  std::string jobId;
  FollowPrintPrinter record;
  if (command.getDeleteJob(jobId, &record) != trans::kDone) return;
  if (jobId.empty()) {
    command.getDeleteJobSendResult(0);
    service.writeEventLog("DELETE_JOB - getDeleteJob recieved empty jobUUID string from server", EventSinkLevel::Error);
    return;
  }
  uint8_t deleted = 0;
  {
    ScopedServiceLock lock(service.jobListLock());
    if (service.ensureJobForUuid(jobId)) {
      const auto job = findJobByUuid(service, jobId);
      if (job && !job->deleting()) {
        // A job being sent is left to its print worker, which stops after
        // the block in hand and removes it.
        if (job->printing())
          job->beginDeleting();
        else
          removeJob(service, job);
        deleted = 1;
      }
    }
  }
  command.getDeleteJobSendResult(deleted);
  if (!record.printerId.empty()) addFollowPrintPrinter(service, record);
  service.clearRedundancyFlag();
}

void serveCommand(CHUXService& service, trans::CHUXCommClass& command) {
  const int number = command.getCommand();
  // A hand-over ticket comes from the holding client, not from a server;
  // its handler checks the server that the ticket names instead.
  const std::string peer = command.getPeerAddress();
  if (number != kHandOverTicket && !isAcceptedCommandSender(service, peer)) {
    service.writeEventLog("Server command refused: " + peer + " is not a configured server", EventSinkLevel::Warning);
    return;
  }
  switch (number) {
    case kPrintCommence:
      handlePrintCommence(service, command);
      return;
    case kDeleteJob:
      handleDeleteJob(service, command);
      return;
    case kQueueRequest:
      handleQueueRequest(service, command);
      return;
    case kHandOverRequest:
      handleHandOverRequest(service, command);
      return;
    case kHandOverTicket:
      handleHandOverTicket(service, command);
      return;
    case kClientMessageRequest:
      handleClientMessageRequest(service, command);
      return;
    case kJobPageInfoRequest:
      handleJobPageInfoRequest(service, command);
      return;
    case kPrinterStatusQuery:
      handlePrinterStatusQuery(service, command);
      return;
    case kClientStatus:
      handleClientStatus(service, command);
      return;
    case kTicketTimeEstimate:
      handleTicketTimeEstimate(service, command);
      return;
    case kPrintDivert:
      handlePrintDivert(service, command);
      return;
    case kFollowPrintPrinter:
      handleFollowPrintPrinter(service, command);
      return;
    default:
      return;  // not a server command: closed unanswered
  }
}

DWORD WINAPI threadClientListenSocketWorker(LPVOID parameter) {
  std::unique_ptr<ConnectionContext> context(static_cast<ConnectionContext*>(parameter));
  try {
    // The command is read here, on the connection's own worker; a
    // connection that brings none is closed unanswered.
    const int number = context->command->getCommand();
    const bool wanted = number >= 0 && (!context->handOverTicketOnly || number == kHandOverTicket);
    if (wanted && context->parameters->shutdown == 0 && g_service) serveCommand(*g_service, *context->command);
  } catch (...) {
    // A fault of one command ends that connection only.
  }
  return 1;
}

DWORD WINAPI threadClientListenSocketRAWWorker(LPVOID parameter) {
  std::unique_ptr<ConnectionContext> context(static_cast<ConnectionContext*>(parameter));
  context->command->drainConnection();
  return 1;
}

std::shared_ptr<ThreadParameters> takeParameters(LPVOID parameter) {
  auto* owned = static_cast<std::shared_ptr<ThreadParameters>*>(parameter);
  auto parameters = *owned;
  delete owned;
  return parameters;
}

// Starts the worker on the connection and records it; a worker that cannot
// start closes the connection with its context. The caller has taken one of
// the listener's slots, which the context gives back.
void startWorker(CHUXService& service, LPTHREAD_START_ROUTINE routine, std::unique_ptr<ConnectionContext> owned) {
  auto* context = owned.release();
  HANDLE worker = CreateThread(nullptr, 0, routine, context, 0, nullptr);
  if (!worker) {
    delete context;
    return;
  }
  service.recordThread(worker, kThreadConnectionWorker);
}

[[noreturn]] void park() {
  for (;;) Sleep(kParkedSleepMs);
}

enum class ListenerKind { Client, Raw, HandoffOnly };

DWORD runListener(LPVOID parameter, ListenerKind kind) {
  const auto parameters = takeParameters(parameter);
  if (!g_service || parameters->shutdown != 0) park();
  CHUXService& service = *g_service;
  const ServiceSettings& settings = service.settings();
  const bool client = kind == ListenerKind::Client;
  const uint16_t port = client ? settings.clientPort
                        : kind == ListenerKind::Raw ? settings.rawListenPort
                                                    : settings.handoffPort;
  const std::string replyText = client ? "Velmora Client " + wideToUtf8(settings.productVersion) : std::string();
  trans::CHUXListener listener(kListenHost, port, replyText);
  // Lives as long as the listener, which never ends.
  HANDLE slots = CreateSemaphoreW(nullptr, kMostConnectionWorkers, kMostConnectionWorkers, nullptr);
  if (!slots) {
    service.writeEventLog("The connection workers of port " + std::to_string(port) + " cannot be counted",
                          EventSinkLevel::Error);
    park();
  }
  while (parameters->shutdown == 0) {
    WaitForSingleObject(slots, INFINITE);
    bool listening = true;
    // No command is read here: one silent peer would hold up every other.
    std::unique_ptr<trans::CHUXCommClass> command =
        listener.getConnection(kind == ListenerKind::Raw, replyText, client ? &listening : nullptr);
    if (!command || !listening || parameters->shutdown != 0) ReleaseSemaphore(slots, 1, nullptr);
    if (!listening) {
      service.writeEventLog("Unable to listen on client port " + std::to_string(port) + ", stopping the service",
                            EventSinkLevel::Error);
      // The same road as a stop request; it returns once the service is down.
      serviceControlHandler(SERVICE_CONTROL_STOP);
      continue;
    }
    if (!command) continue;
    // After the stop no connection is served; the service may be gone.
    if (parameters->shutdown != 0) break;
    if (client) {
      command->setHandoverAck(static_cast<uint8_t>(settings.handoverGetAck));
      command->setRetryCount(settings.retries);
    }
    startWorker(service, kind == ListenerKind::Raw ? threadClientListenSocketRAWWorker : threadClientListenSocketWorker,
                std::make_unique<ConnectionContext>(parameters, std::move(command), slots,
                                                    kind == ListenerKind::HandoffOnly));
  }
  park();
}

}  // namespace

bool isAcceptedCommandSender(const CHUXService& service, const std::string& peerAddress) {
  return service.settings().acceptServerCommandsFromAnyAddress ||
         configuredServerWithAddress(service, peerAddress).has_value();
}

DWORD WINAPI threadClientListenSocket(LPVOID parameter) { return runListener(parameter, ListenerKind::Client); }
DWORD WINAPI threadClientListenSocketRAW(LPVOID parameter) { return runListener(parameter, ListenerKind::Raw); }
DWORD WINAPI threadClientListenSocketHandoffOnly(LPVOID parameter) {
  return runListener(parameter, ListenerKind::HandoffOnly);
}

}  // namespace client
