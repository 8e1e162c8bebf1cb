// The listeners for the servers' connections and the command worker: one
// command per connection, taken only from a configured server's address,
// dispatched by its number.
#include "client/huxservice/server_commands.h"

#include <memory>

#include "client/huxservice/chux_service.h"
#include "client/huxservice/job_intake.h"
#include "client/huxservice/print_worker.h"
#include "client/huxservice/service_entry.h"
#include "common/config_store.h"
#include "common/ip_address.h"
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"

namespace client {
namespace {

constexpr char kListenHost[] = "0.0.0.0";
constexpr DWORD kParkedSleepMs = 1000;

constexpr int kPrintCommence = 3;
constexpr int kDeleteJob = 12;
constexpr int kHandOverTicket = 24;

// The commands the servers send that this build does not serve yet; each is
// closed unanswered, as a command whose fields cannot be read.
constexpr int kCommandsWithoutHandler[] = {18, 23, 24, 26, 34, 39, 43, 45, 54, 60};

// What a connection's worker owns: the shutdown flag and the command object
// of the accepted connection, whose destruction closes it.
struct ConnectionContext {
  std::shared_ptr<ThreadParameters> parameters;
  std::unique_ptr<trans::CHUXCommClass> command;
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

void handlePrintCommence(CHUXService& service, trans::CHUXCommClass& command) {
  trans::PrintCommence fields;
  if (command.getPrintCommence(fields) != trans::kDone) return;
  dropVanishedHookedJob(service, fields.jobId);
  std::shared_ptr<CPrintJob> job;
  std::string refusal;
  uint16_t answer = trans::SJR_JOB_ERROR;
  int level = 3;
  {
    ScopedServiceLock lock(service.jobListLock());
    job = findJobByUuid(service, fields.jobId);
    if (!job) {
      refusal = "PRINT_COMMENCE - Print job does not exist on client (" + fields.jobId + ") SJR_JOB_ERROR";
    } else if (job->handled()) {
      answer = trans::SJR_JOB_3RD;
      level = 2;
      refusal = "PRINT_COMMENCE - job does exists, but is already printed in redundancy mode (" + fields.jobId +
                ") SJR_JOB_3RD";
    } else if (job->printing() || job->deleting()) {
      refusal =
          "PRINT_COMMENCE - job does exists, but is already printing/deleting (" + fields.jobId + ") SJR_JOB_ERROR";
    } else {
      // Marked under the lock that tested it: of two releases of one job,
      // only one starts a worker.
      job->setPrinting(1);
      job->clearTimers();
    }
  }
  if (!refusal.empty()) {
    command.getPrintCommenceSendResult(answer);
    service.writeEventLog(refusal, level);
    return;
  }
  if (command.getPrintCommenceSendResult(trans::kReleaseAccepted) != trans::kDone) {
    service.writeEventLog("PRINT_COMMENCE - getPrintCommenceSendResult failed", 3);
    // The server did not hear the release taken: the job is held as before.
    endRelease(service, job);
  } else if (!startPrintWorker(printCommenceArgs(fields))) {
    service.writeEventLog("PRINT_COMMENCE - the print worker could not be started (" + fields.jobId + ")", 3);
    endRelease(service, job);
  }
  service.clearRedundancyFlag();
}

void handleDeleteJob(CHUXService& service, trans::CHUXCommClass& command) {
  std::string jobId;
  FollowPrintPrinter record;
  if (command.getDeleteJob(jobId, &record) != trans::kDone) return;
  if (jobId.empty()) {
    command.getDeleteJobSendResult(0);
    service.writeEventLog("DELETE_JOB - getDeleteJob recieved empty jobUUID string from server", 3);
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
          job->setDeleting(1);
        else
          removeJob(service, job);
        deleted = 1;
      }
    }
  }
  command.getDeleteJobSendResult(deleted);
}

bool hasNoHandlerYet(int number) {
  for (int c : kCommandsWithoutHandler)
    if (c == number) return true;
  return false;
}

void serveCommand(CHUXService& service, trans::CHUXCommClass& command) {
  const std::string peer = command.getPeerAddress();
  if (!isAcceptedCommandSender(service, peer)) {
    service.writeEventLog("Server command refused: " + peer + " is not a configured server", 2);
    return;
  }
  const int number = command.getCommand();
  switch (number) {
    case kPrintCommence:
      handlePrintCommence(service, command);
      return;
    case kDeleteJob:
      handleDeleteJob(service, command);
      return;
    default:
      if (hasNoHandlerYet(number))
        service.writeEventLog("Server command " + std::to_string(number) +
                                  " is not handled by this build; the connection is closed unanswered",
                              1);
      return;
  }
}

DWORD WINAPI threadClientListenSocketWorker(LPVOID parameter) {
  std::unique_ptr<ConnectionContext> context(static_cast<ConnectionContext*>(parameter));
  try {
    if (context->parameters->shutdown == 0 && g_service) serveCommand(*g_service, *context->command);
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
// start closes the connection with its context.
void startWorker(CHUXService& service, LPTHREAD_START_ROUTINE routine,
                 const std::shared_ptr<ThreadParameters>& parameters, std::unique_ptr<trans::CHUXCommClass> command) {
  auto* context = new ConnectionContext{parameters, std::move(command)};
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
  while (parameters->shutdown == 0) {
    bool listening = true;
    std::unique_ptr<trans::CHUXCommClass> command =
        kind == ListenerKind::Raw ? listener.getConnection(true, replyText)
        : client                  ? listener.getConnectionWithHeader(false, replyText, &listening)
                                  : listener.getConnectionWithHeader(false, replyText);
    if (!listening) {
      service.writeEventLog("Unable to listen on client port " + std::to_string(port) + ", stopping the service", 3);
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
    if (kind == ListenerKind::HandoffOnly && command->getCommand() != kHandOverTicket) continue;
    startWorker(service, kind == ListenerKind::Raw ? threadClientListenSocketRAWWorker : threadClientListenSocketWorker,
                parameters, std::move(command));
  }
  park();
}

}  // namespace

bool isAcceptedCommandSender(const CHUXService& service, const std::string& peerAddress) {
  if (service.settings().acceptServerCommandsFromAnyAddress) return true;
  const velmora::network::IPAddress peer(peerAddress);
  if (peer.isUnspecified()) return false;
  const std::string peerText = peer.toString();
  for (const auto& server : service.getServerList()) {
    try {
      const auto address = velmora::network::IPAddress::resolve(getServerIp(server));
      if (!address.isUnspecified() && address.toString() == peerText) return true;
    } catch (...) {
      // A server whose address does not resolve matches no peer.
    }
  }
  return false;
}

DWORD WINAPI threadClientListenSocket(LPVOID parameter) { return runListener(parameter, ListenerKind::Client); }
DWORD WINAPI threadClientListenSocketRAW(LPVOID parameter) { return runListener(parameter, ListenerKind::Raw); }
DWORD WINAPI threadClientListenSocketHandoffOnly(LPVOID parameter) {
  return runListener(parameter, ListenerKind::HandoffOnly);
}

}  // namespace client
