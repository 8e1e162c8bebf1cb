// The status changes of one printer's jobs, as spooler change notifications
// report them (the job status field only), waited for together with a stop
// event. Shared by the service's spooler job monitors and the printer job
// watcher.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <vector>

struct JobStatusChange {
  DWORD jobId = 0;
  DWORD status = 0;
};

class JobStatusChanges {
 public:
  // Asks for the job status notifications of the open printer.
  explicit JobStatusChanges(HANDLE printer);
  ~JobStatusChanges();
  JobStatusChanges(const JobStatusChanges&) = delete;
  JobStatusChanges& operator=(const JobStatusChanges&) = delete;

  bool valid() const { return change_ != INVALID_HANDLE_VALUE && change_ != nullptr; }
  // Waits for the next changes or the stop. False once the stop is set;
  // true with the changes of one fetch (possibly none). A failed fetch is
  // tried again after retryMs.
  bool next(HANDLE stop, DWORD retryMs, std::vector<JobStatusChange>& changes);

 private:
  HANDLE change_ = INVALID_HANDLE_VALUE;
};
