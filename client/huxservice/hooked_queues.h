// The spooler side of hooked printers: ordinary local printers tied to a
// queue of the server. Jobs printed to them stay in the spooler; one
// monitor thread per hooked printer notices each new job, and one worker
// per job pauses it, waits until it is spooled whole and registers it with
// the server as a held job. The server's release resumes it
// (CPrintJob::releaseSpoolerJob).
//
// A spooler job goes: new (seen by the monitor) -> paused by its worker ->
// held (registered) -> resumed by the release, or deleted by the next
// monitor start when the service no longer holds it. An empty job is
// resumed at once and never held.
#pragma once

#include <windows.h>

#include <string>

#include "common/scoped_handle.h"

namespace client {

// What the service keeps of one running monitor, so that it can end it.
struct JobMonitorControl {
  explicit JobMonitorControl(std::u16string printer);
  JobMonitorControl(const JobMonitorControl&) = delete;
  JobMonitorControl& operator=(const JobMonitorControl&) = delete;

  const std::u16string printerName;
  const ScopedHandle stop;  // manual reset: the monitor ends at its next wait
};

DWORD WINAPI threadMonitorPrinterJobs(LPVOID parameter);
DWORD WINAPI threadHookedJobWorker(LPVOID parameter);

}  // namespace client
