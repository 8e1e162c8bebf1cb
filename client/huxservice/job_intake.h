// Job intake and registration: a job that a port monitor handed over on the
// command pipe becomes a job record whose spool file is the service's own,
// is registered with its server (the print request, the server's verdict,
// the spool-done report) and is held. Also the command pipe's handlers of
// the job hand-over, the pre-spool check and the hand-over after the check.
//
// Jobs are shared: a worker keeps its job alive across the server round
// trips it makes without the job list lock, whatever another thread removes
// from the list meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/huxservice/chux_service.h"
#include "client/huxservice/print_job.h"
#include "client/huxservice/service_pipe.h"
#include "common/print_job_message.h"

namespace client {

// Request kind 3 is the short-lived kind: a longer connect time-out, no
// workstation details, no server-contact timers, and a job without an
// answer is removed. Every other kind (the port monitors send 0) is normal.
inline constexpr uint8_t kShortLivedRequestKind = 3;
// The print request's result when no attempt got a reply; the pre-spool
// check passes it on as it is.
inline constexpr int kNoServerAnswer = kPreSpoolNoServerAnswer;

// What the print request carries besides the job's data.
struct PrintRequestArgs {
  std::u16string queueUuid, userName, userDomain, document, machineName, notifyName;
  uint32_t sessionId = 0, logonIdLow = 0, logonIdHigh = 0;
  std::string printRequestText;
  uint8_t requestKind = 0;
  // Passed through to the request unchanged; 0 and empty but for the job
  // request of a library.
  bool passThroughFlag = false;
  int32_t passThroughNumber = 0;
  std::u16string widePassThroughText;
  std::string passThroughText;
};

struct ServerEndpoint {
  std::string address;  // UTF-8
  uint16_t port = 0;
  auto operator<=>(const ServerEndpoint&) const = default;
};
// The queue's server; the default server when the queue names none.
ServerEndpoint serverOfQueue(CHUXService& service, const std::u16string& queueUuid);
// The job's own server; the queue's when there is no job or it names none.
// The caller holds the job list lock when the job is listed.
ServerEndpoint serverOfJob(CHUXService& service, const std::shared_ptr<CPrintJob>& job,
                           const std::u16string& queueUuid);

// Makes the job of a hand-over message: moves the spool file to a fresh
// ".velmora.2" name, fills in the queue's server and printer, and appends the
// job to the job list. None when the blob is malformed, the file cannot be
// moved (it then stays where it is), or the printer is not one of the
// product's queues (the moved file is then deleted).
std::shared_ptr<CPrintJob> jobQueueJobClient(CHUXService& service, const PrintJobMessage& message);

// The print request to the queue's server (else the default server), tried
// once plus "Retries" times while no reply is read, the waits doubling from
// 500 ms. The reply's PRINT_RES code sign-extended from 16 bits, or
// kNoServerAnswer.
int sendPrintRequestWithRetry(CHUXService& service, const PrintRequestArgs& args, std::string& serverJobUuid);

// Acts on the print request's result: a taken job gets its server job UUID,
// its held name, the spool-done report and its timers; a refused job is
// removed, and the queue reinstalled or removed where the server asks. The
// job may be null (a pre-spool check that the server refused at once).
void completePrintRequest(CHUXService& service, const std::string& serverJobUuid, const std::u16string& queueUuid,
                          const std::shared_ptr<CPrintJob>& job, uint8_t requestKind, int result,
                          const std::string& reservedText, const std::string& clientAddress);

// Registers a job made from a request: the print request for the job's
// queue (its printer's queue when it has none) with the job's user,
// document, machine and notify names and the rest of `request`, then the
// completion with `reservedText` for the spool-done report. The print
// request's result.
int submitJobToServer(CHUXService& service, const std::shared_ptr<CPrintJob>& job, PrintRequestArgs request,
                      const std::string& reservedText);

// Takes the job out of the list: the data file of an unfinished captured job
// is deleted, the spooler job of a hooked job is deleted and forgotten. The
// caller holds the job list lock. A null job does nothing.
void removeJob(CHUXService& service, const std::shared_ptr<CPrintJob>& job);
void removeJobByUuid(CHUXService& service, const std::string& serverJobUuid);

// The jobs of the list that have no server job UUID and were not decided
// about. Taken before the command pipe runs, they are the ones the store
// kept when the service stopped or died between a job's intake and its
// server's answer.
JobList unregisteredJobs(CHUXService& service);
// Registers the jobs again, one after another, as a new hand-over is
// registered; stops at the service's stop. Start-up runs it on a thread of
// its own, whose parameter is a JobList it owns.
void registerRestoredJobs(CHUXService& service, const JobList& jobs);
DWORD WINAPI threadRegisterRestoredJobs(LPVOID parameter);
std::shared_ptr<CPrintJob> findJobByUuid(CHUXService& service, const std::string& serverJobUuid);

// Command pipe handlers.
void handlePrintJob(CHUXService& service, PipeRequest& request);             // type 1
void handlePreSpoolCheck(CHUXService& service, PipeRequest& request);        // type 17
void handlePrintJobChecked(CHUXService& service, PipeRequest& request);      // type 18
void handlePrintJobFromLibrary(CHUXService& service, PipeRequest& request);  // type 15

}  // namespace client
