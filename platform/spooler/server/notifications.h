// Printer change notifications: each watch collects the changes of one
// printer's jobs (the change flags it asked for, and the jobs' latest status
// when it asked for the status field) until its owner fetches them.
#pragma once

#include <wintypes.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::spooler {

struct JobStatusItem {
  DWORD jobId = 0;
  DWORD status = 0;
};

class Watch {
 public:
  Watch(std::u16string printer, DWORD filter, bool jobStatus)
      : printer_(std::move(printer)), filter_(filter), jobStatus_(jobStatus) {}

  const std::u16string& printer() const { return printer_; }
  bool wantsJobStatus() const { return jobStatus_; }

 private:
  friend class Notifications;
  std::u16string printer_;
  DWORD filter_;
  bool jobStatus_;
  // Guarded by the Notifications lock.
  DWORD changes_ = 0;
  std::vector<JobStatusItem> items_;
  std::map<DWORD, DWORD> reported_;  // the status each job was last reported with
};

struct Fetched {
  DWORD changes = 0;
  std::vector<JobStatusItem> items;
};

class Notifications {
 public:
  static Notifications& instance();

  // A watch that lives as long as the returned object.
  std::shared_ptr<Watch> watch(const std::u16string& printer, DWORD filter, bool jobStatus);
  void jobChanged(const std::u16string& printer, DWORD jobId, DWORD status, DWORD change);
  bool pending(const Watch& watch);
  // The changes since the last fetch. `current` (a refresh) replaces the
  // items with every job's present status.
  Fetched take(Watch& watch, const std::vector<JobStatusItem>* current);

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<Watch>> watches_;
};

}  // namespace platform::spooler
