/*
 * Reports registry changes by polling: a watch carries the change mark its key had earlier, and a
 * different mark now means a change. Armed watches wait in one list, which a single background
 * thread goes through, setting the event of each changed one and dropping it, so an arming signals
 * once at most. The blocking wait makes the same comparison on the caller's own thread and does
 * not use the list.
 */
#include "change_watches.h"

#include <handleapi.h>
#include <processthreadsapi.h>
#include <synchapi.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include <platform/handles.h>

namespace platform::registry {
namespace {

// How often pending watches look at the hive: a change is seen within this.
constexpr std::chrono::milliseconds kPollInterval{15};

// A key object that is gone or a mark that cannot be read counts as a change, so a waiter is
// released and not left waiting for a key that cannot change any more.
bool changed(const ChangeWatch& watch) {
  if (watch.keyObject.expired()) return true;
  int64_t mark = 0;
  if (watch.hive->changeMark(watch.key, watch.subtree, &mark) != ERROR_SUCCESS) return true;  // deleted
  return mark != watch.mark;
}

struct Pending {
  ChangeWatch watch;
  std::shared_ptr<KernelObject> eventObject;  // to recognise a re-arming
  HANDLE event = nullptr;                     // our own duplicate
};

class Watches {
 public:
  // Arming the same event for the same key object again replaces the pending watch. Ownership
  // order is compared because it still identifies the key object after it has expired, when lock()
  // would give null.
  void add(Pending pending) {
    std::lock_guard lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->eventObject == pending.eventObject && !owner_before(it->watch.keyObject, pending.watch.keyObject) &&
          !owner_before(pending.watch.keyObject, it->watch.keyObject)) {
        CloseHandle(it->event);
        pending_.erase(it);
        break;
      }
    }
    pending_.push_back(std::move(pending));
    if (!poller_.joinable()) poller_ = std::thread([this] { poll(); });
    wake_.notify_one();
  }

 private:
  static bool owner_before(const std::weak_ptr<const void>& a, const std::weak_ptr<const void>& b) {
    return a.owner_before(b);
  }

  // Runs for the life of the process; it sleeps while nothing is pending.
  [[noreturn]] void poll() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !pending_.empty(); });
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (!changed(it->watch)) {
          ++it;
          continue;
        }
        SetEvent(it->event);
        CloseHandle(it->event);
        it = pending_.erase(it);
      }
      // The wait releases the mutex, so new watches can be added between rounds; adding one also
      // cuts the wait short.
      wake_.wait_for(lock, kPollInterval);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::list<Pending> pending_;
  std::thread poller_;
};

Watches& watches() {
  // Never destroyed: its thread may still run while the process exits.
  static auto* all = new Watches;
  return *all;
}

}  // namespace

LSTATUS armChangeWatch(const ChangeWatch& watch, HANDLE event) {
  auto eventObject = lookupHandle(event);
  // The event is reset before the watch is listed; afterwards, the reset could wipe out the signal
  // of this very watch.
  if (!eventObject || !ResetEvent(event)) return ERROR_INVALID_HANDLE;
  HANDLE own = nullptr;
  // The duplicate keeps the event usable if the caller closes its handle. The list owns it and
  // closes it when the watch fires or is replaced.
  if (!DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return ERROR_INVALID_HANDLE;
  watches().add(Pending{watch, std::move(eventObject), own});
  return ERROR_SUCCESS;
}

LSTATUS waitForChange(const ChangeWatch& watch) {
  while (!changed(watch)) std::this_thread::sleep_for(kPollInterval);
  return ERROR_SUCCESS;
}

}  // namespace platform::registry
