// Objects a thread can wait on (events, threads, processes, mutexes, ...).
//
// Every in-process wait uses one lock and one condition variable: waits and
// signals are few in this system, and one lock makes WaitForMultipleObjects
// (all or any) exact without lock ordering between objects. Objects whose
// state changes in another process ask waiters to look again at an interval.
#pragma once

#include <platform/handles.h>

#include <chrono>
#include <cstdint>
#include <mutex>

namespace platform {

std::mutex& waitMutex();

// Wakes every waiter so it looks at its objects again. Call it after a
// change of signalled state, with or without waitMutex() held.
void notifyWaiters();

class Waitable : public virtual KernelObject {
 public:
  // All three are called with waitMutex() held.
  //
  // beginWait() when a waiter starts waiting on the object; its result is the
  // waiter's token (events use it to release exactly the waiters present at a
  // PulseEvent). endWait() when that waiter stops, satisfied or not.
  virtual uint64_t beginWait() { return 0; }
  virtual void endWait(uint64_t /*token*/) {}
  // Whether the object is signalled for this waiter now. With `acquire`, a
  // waiter that is satisfied takes the signal (auto-reset events, mutexes).
  virtual bool isSignalled(uint64_t token, bool acquire) = 0;

  // For state kept outside this process: how often a waiter must look again.
  // Zero means a notification always comes.
  virtual std::chrono::milliseconds pollInterval() const { return std::chrono::milliseconds(0); }
};

}  // namespace platform
