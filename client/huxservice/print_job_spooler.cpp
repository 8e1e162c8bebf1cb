// The members of a job record that talk to the spooler about a hooked job.
#include <vector>

#include "client/huxservice/print_job.h"
#include "common/opened_printer.h"

namespace client {

// Gives 1 while the spooler lists the job as unfinished, 0 once it is printed, complete, deleted
// or no longer listed, and -1 when the printer or its job list cannot be had.
int CPrintJob::getSpoolerJobPosition() const {
  OpenedPrinter printer(printerName(), PRINTER_ALL_ACCESS);
  if (!printer.get()) return -1;
  std::vector<BYTE> buffer;
  DWORD count = 0;
  if (!listJobs(printer.get(), 0xFFFFFFFF, buffer, count)) return -1;
  const auto* jobs = reinterpret_cast<const JOB_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    if (jobs[i].JobId != static_cast<DWORD>(spoolerJobId_)) continue;
    const DWORD status = jobs[i].Status;
    if (status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE | JOB_STATUS_DELETED)) return 0;
    return 1;
  }
  return 0;
}

bool CPrintJob::releaseSpoolerJob(SeenSpoolerJobs& seen, DWORD pollMilliseconds) {
  bool released = false;
  {
    OpenedPrinter printer(printerName(), PRINTER_ALL_ACCESS);
    if (printer.get() &&
        SetJobW(printer.get(), static_cast<DWORD>(spoolerJobId_), 0, nullptr, JOB_CONTROL_RESUME)) {
      released = true;
      // Polls only while the answer is 1: a failed query gives -1 and ends the wait too, with the
      // result still true.
      for (int position = getSpoolerJobPosition(); position == 1; position = getSpoolerJobPosition())
        Sleep(pollMilliseconds);
    }
  }
  // Done even when the resume failed, and before the reset below, because it needs the old id.
  seen.forget(static_cast<DWORD>(spoolerJobId_));
  spoolerJobId_ = -1;
  return released;
}

}  // namespace client
