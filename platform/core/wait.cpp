/*
 * Blocks a thread until one or all of a set of waitable objects are signalled, or a time limit
 * passes. Both public calls share one loop, which tests the objects under a process-wide mutex and
 * sleeps on a process-wide condition variable between tests. A notification wakes every waiter,
 * and each tests its own objects again. Objects with a poll interval are also retested on that
 * interval, without a notification.
 */
#include <platform/waitable.h>
#include <synchapi.h>
#include <winerror.h>

#include <algorithm>
#include <condition_variable>
#include <vector>

namespace platform {
namespace {

std::condition_variable& waitCondition() {
  // Allocated and not freed, so no static destructor can take it from a thread still waiting at
  // process exit.
  static auto* condition = new std::condition_variable;
  return *condition;
}

using Clock = std::chrono::steady_clock;

struct Waiter {
  std::shared_ptr<Waitable> object;
  uint64_t token = 0;
};

// Whether the wait is satisfied now; the index of the satisfying object for
// wait-any. Signals are taken only when the whole wait is satisfied.
bool satisfied(std::vector<Waiter>& waiters, bool waitAll, DWORD* index) {
  if (waitAll) {
    // The first pass takes nothing: if the last object is not signalled, the earlier ones keep
    // their signals.
    for (auto& w : waiters)
      if (!w.object->isSignalled(w.token, false)) return false;
    for (auto& w : waiters) w.object->isSignalled(w.token, true);
    *index = 0;
    return true;
  }
  for (DWORD i = 0; i < waiters.size(); ++i) {
    if (waiters[i].object->isSignalled(waiters[i].token, true)) {
      *index = i;
      return true;
    }
  }
  return false;
}

DWORD waitFor(const HANDLE* handles, DWORD count, bool waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<Waiter> waiters;
  std::chrono::milliseconds poll(0);
  for (DWORD i = 0; i < count; ++i) {
    auto object = lookupHandleAs<Waitable>(handles[i]);
    if (!object) return WAIT_FAILED;
    const auto interval = object->pollInterval();
    // The shortest interval above zero wins: 50 ms and 10 ms give 10. Zero means no object needs
    // polling.
    if (interval.count() > 0) poll = poll.count() ? std::min(poll, interval) : interval;
    waiters.push_back({std::move(object), 0});
  }

  std::unique_lock lock(waitMutex());
  // Every beginWait is matched by an endWait after the loop. The failing returns all come before
  // this point, so they owe none.
  for (auto& w : waiters) w.token = w.object->beginWait();
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  DWORD index = 0;
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    if (satisfied(waiters, waitAll, &index)) {
      result = WAIT_OBJECT_0 + index;
      break;
    }
    if (milliseconds == 0) break;
    auto until = milliseconds == INFINITE ? Clock::time_point::max() : deadline;
    if (poll.count() > 0) until = std::min(until, Clock::now() + poll);
    if (until == Clock::time_point::max()) {
      waitCondition().wait(lock);
    } else {
      waitCondition().wait_until(lock, until);
      if (milliseconds != INFINITE && Clock::now() >= deadline) {
        // One last test, for a signal that came as the time ran out.
        if (satisfied(waiters, waitAll, &index)) result = WAIT_OBJECT_0 + index;
        break;
      }
    }
  }
  for (auto& w : waiters) w.object->endWait(w.token);
  return result;
}

}  // namespace

std::mutex& waitMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

void notifyWaiters() { waitCondition().notify_all(); }

}  // namespace platform

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return platform::waitFor(&handle, 1, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  return platform::waitFor(handles, count, waitAll != FALSE, milliseconds);
}
