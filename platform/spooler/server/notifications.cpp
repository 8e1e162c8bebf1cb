/*
 * Carries job changes from the code that reports them to the watches that fetch them later.
 * jobChanged gathers flags and statuses in each matching watch, pending tells whether anything is
 * waiting, and take hands it over and empties the watch. One lock covers the list and what the
 * watches have collected.
 */
#include "notifications.h"

#include <platform/text.h>
#include <winspool.h>

#include <algorithm>

namespace platform::spooler {

Notifications& Notifications::instance() {
  static Notifications notifications;
  return notifications;
}

std::shared_ptr<Watch> Notifications::watch(const std::u16string& printer, DWORD filter, bool jobStatus) {
  auto watch = std::make_shared<Watch>(printer, filter, jobStatus);
  std::lock_guard lock(mutex_);
  // Watches whose owners are gone are swept out here, when a new one registers.
  std::erase_if(watches_, [](const auto& w) { return w.expired(); });
  watches_.push_back(watch);
  return watch;
}

void Notifications::jobChanged(const std::u16string& printer, DWORD jobId, DWORD status, DWORD change) {
  std::lock_guard lock(mutex_);
  for (const auto& weak : watches_) {
    auto watch = weak.lock();
    if (!watch || !equalsNoCase(watch->printer_, printer)) continue;
    watch->changes_ |= change & watch->filter_;
    if (!watch->jobStatus_) continue;
    auto reported = watch->reported_.find(jobId);
    if (reported != watch->reported_.end() && reported->second == status) continue;
    watch->reported_[jobId] = status;
    auto item = std::find_if(watch->items_.begin(), watch->items_.end(),
                             [&](const JobStatusItem& i) { return i.jobId == jobId; });
    if (item != watch->items_.end())
      item->status = status;  // one item per job and fetch, with its latest status
    else
      watch->items_.push_back({jobId, status});
    // The queued item stays for the next fetch; only the remembered status goes, so reported_ does
    // not keep deleted jobs.
    if (status & JOB_STATUS_DELETED) watch->reported_.erase(jobId);
  }
}

bool Notifications::pending(const Watch& watch) {
  std::lock_guard lock(mutex_);
  return watch.changes_ != 0 || !watch.items_.empty();
}

Fetched Notifications::take(Watch& watch, const std::vector<JobStatusItem>* current) {
  std::lock_guard lock(mutex_);
  Fetched fetched{watch.changes_, std::move(watch.items_)};
  watch.changes_ = 0;
  watch.items_.clear();
  if (current) {
    fetched.items = *current;
    // Remembered so that jobChanged does not queue these same statuses again.
    for (const auto& item : *current) watch.reported_[item.jobId] = item.status;
  }
  return fetched;
}

}  // namespace platform::spooler
