// What the service does with a job whose server cannot be reached or does
// not answer, by the "RedundancyMode" setting: a hooked job is released to
// its printer or dropped; a captured job is printed to its queue's own
// printer, offered to its user for printing on a printer of the user's
// choice (follow-print queues), or dropped. Jobs decided this way are
// reported to their server by the redundancy synchronisation and then
// removed.
//
// Also the command pipe's handlers of the user's follow-print choice, its
// cancellation and the synchronisation on request.
#pragma once

#include <memory>

#include "client/huxservice/chux_service.h"
#include "client/huxservice/print_job.h"
#include "client/huxservice/service_pipe.h"

namespace client {

// The redundancy decision for the job. A null job, or one that is no longer
// in the job list, is left alone. Runs without the job list lock held.
void redundancyPrint(CHUXService& service, const std::shared_ptr<CPrintJob>& job);

// Deletes the job's data file; the caller holds the job list lock.
void deleteJobDataFile(const CPrintJob& job);

// Command pipe handlers.
void handleRedundancyPrint(CHUXService& service, PipeRequest& request);   // type 19
void handleRedundancyCancel(CHUXService& service, PipeRequest& request);  // type 20
void handleRedundancySync(CHUXService& service, PipeRequest& request);    // type 22

}  // namespace client
