/*
 * Subscribes to the spooler's job status notifications for one printer and turns each fetched
 * batch into plain pairs of job id and status. When the subscription fails, the handle stays
 * invalid and next() returns false at once, without waiting.
 */
#include "common/job_status_changes.h"

JobStatusChanges::JobStatusChanges(HANDLE printer) {
  WORD fields[] = {JOB_NOTIFY_FIELD_STATUS};
  PRINTER_NOTIFY_OPTIONS_TYPE type{JOB_NOTIFY_TYPE, 0, 0, 0, 1, fields};
  PRINTER_NOTIFY_OPTIONS options{2, 0, 1, &type};
  change_.reset(FindFirstPrinterChangeNotification(printer, 0, 0, &options));
}

bool JobStatusChanges::next(HANDLE stop, DWORD retryMs, std::vector<JobStatusChange>& changes) {
  changes.clear();
  // The stop event comes first because the wait reports the lowest signalled index, so a stop wins
  // over a pending change.
  const HANDLE both[] = {stop, change_.get()};
  for (;;) {
    if (!valid() || WaitForMultipleObjects(2, both, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return false;
    DWORD flags = 0;
    PRINTER_NOTIFY_INFO* info = nullptr;
    if (!FindNextPrinterChangeNotification(change_.get(), &flags, nullptr, reinterpret_cast<LPVOID*>(&info))) {
      if (WaitForSingleObject(stop, retryMs) == WAIT_OBJECT_0) return false;
      continue;
    }
    if (!info) return true;
    for (DWORD i = 0; i < info->Count; ++i) {
      const auto& item = info->aData[i];
      if (item.Type == JOB_NOTIFY_TYPE && item.Field == JOB_NOTIFY_FIELD_STATUS)
        changes.push_back({item.Id, item.NotifyData.adwData[0]});
    }
    FreePrinterNotifyInfo(info);
    return true;
  }
}
