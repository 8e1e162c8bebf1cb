// The status changes of one printer's jobs, as spooler change notifications
// report them (the job status field only), waited for together with a stop
// event. Shared by the service's spooler job monitors and the printer job
// watcher.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <vector>

#include "common/scoped_handle.h"

// A change notification of the spooler, ended by
// FindClosePrinterChangeNotification.
struct PrinterChangeTraits {
  using Handle = HANDLE;
  static Handle null() { return INVALID_HANDLE_VALUE; }
  static bool isValid(Handle change) { return change != nullptr && change != INVALID_HANDLE_VALUE; }
  static bool close(Handle change) { return FindClosePrinterChangeNotification(change) != FALSE; }
};

struct JobStatusChange {
  DWORD jobId = 0;
  DWORD status = 0;
};

class JobStatusChanges {
 public:
  // Asks for the job status notifications of the open printer.
  explicit JobStatusChanges(HANDLE printer);

  bool valid() const { return change_.valid(); }
  // Waits for the next changes or the stop. False once the stop is set;
  // true with the changes of one fetch (possibly none). A failed fetch is
  // tried again after retryMs.
  bool next(HANDLE stop, DWORD retryMs, std::vector<JobStatusChange>& changes);

 private:
  ScopedGenericHandle<PrinterChangeTraits> change_;
};
