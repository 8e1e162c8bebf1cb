// Events and mutexes over SharedState, named or not.
#include "named_objects.h"
#include "shared_state.h"

#include <errhandlingapi.h>
#include <platform/sync_inspection.h>
#include <platform/text.h>
#include <platform/waitable.h>
#include <processthreadsapi.h>
#include <synchapi.h>
#include <winerror.h>

#include <unistd.h>

#include <memory>

namespace platform::sync {
namespace {

// Waiters in other processes learn of changes by looking again.
// Pulses wait in the waiter slots, so the interval costs latency only.
constexpr std::chrono::milliseconds kCrossProcessPoll{10};

// Base of events and mutexes: one set of code works on state_, wherever that memory lives. The
// subclasses read and change the state under a StateLock and call notifyWaiters after a change
// that may let a waiter through.
class SyncObject : public Waitable {
 public:
  // The mapped state is used as found, since initialising it here would wipe what other processes
  // have stored in it.
  SyncObject(std::unique_ptr<SharedMapping> mapping) : mapping_(std::move(mapping)), state_(mapping_->state()) {}
  SyncObject(ObjectKind kind, bool manualReset, bool signalled)
      : privateState_(std::make_unique<SharedState>()), state_(privateState_.get()) {
    initialise(state_, kind, manualReset, signalled);
  }

  // Claims a slot so that a pulse can be addressed to this waiter. The token is the slot's index
  // plus one, so slot 0 gives token 1 and 0 is left to mean that all 128 slots are taken.
  uint64_t beginWait() override {
    StateLock lock(state_);
    for (int i = 0; i < kWaiterSlots; ++i) {
      auto& slot = state_->waiters[i];
      // A slot whose process died without calling endWait is reused.
      if (slot.pid != 0 && processAlive(slot.pid)) continue;
      // Clearing the released flag keeps a pulse meant for the slot's former user from waking the
      // new one.
      slot = {static_cast<int32_t>(getpid()), 0, ++state_->nextSequence};
      return static_cast<uint64_t>(i) + 1;
    }
    return 0;  // no slot: the waiter sees signals, not pulses
  }

  void endWait(uint64_t token) override {
    if (token == 0) return;
    StateLock lock(state_);
    state_->waiters[token - 1].pid = 0;
  }

  // Counts waiters that hold a slot and whose process lives, so a waiter with token 0 is missing
  // from the number.
  int waiting() const {
    StateLock lock(state_);
    int count = 0;
    for (const auto& slot : state_->waiters) count += slot.pid != 0 && processAlive(slot.pid);
    return count;
  }

  // Private state changes only within this process, where set, pulse and release call
  // notifyWaiters, so it needs no interval.
  std::chrono::milliseconds pollInterval() const override {
    return mapping_ ? kCrossProcessPoll : std::chrono::milliseconds(0);
  }

 protected:
  SharedState* state() const { return state_; }

 private:
  // Exactly one of the two owners is set. Both must stay declared before state_, because members
  // are initialised in this order and state_ is read from them.
  std::unique_ptr<SharedMapping> mapping_;
  std::unique_ptr<SharedState> privateState_;
  SharedState* state_;
};

class EventObject : public SyncObject {
 public:
  using SyncObject::SyncObject;

  // Looks at the lasting signal first, then at a pulse addressed to this waiter's slot. With
  // acquire false nothing changes, so a caller may look without taking.
  bool isSignalled(uint64_t token, bool acquire) override {
    StateLock lock(state());
    if (state()->signalled) {
      // An auto-reset event lets one acquiring waiter through and is reset by it.
      if (acquire && !state()->manualReset) state()->signalled = 0;
      return true;
    }
    if (token == 0) return false;
    auto& slot = state()->waiters[token - 1];
    if (!slot.released) return false;
    if (acquire) slot.released = 0;
    return true;
  }

  void set(bool value) {
    {
      StateLock lock(state());
      state()->signalled = value;
    }
    notifyWaiters();
  }

  // Lets present waiters through without leaving the event set: it marks their slots, and
  // isSignalled finds the mark later. A waiter that arrives after the pulse sees nothing of it.
  void pulse() {
    {
      StateLock lock(state());
      state()->signalled = 0;
      WaiterSlot* first = nullptr;
      for (auto& slot : state()->waiters) {
        // Skipping slots already marked makes two quick pulses of an auto-reset event release two
        // waiters, not the same one twice.
        if (slot.pid == 0 || slot.released || !processAlive(slot.pid)) continue;
        if (state()->manualReset)
          slot.released = 1;
        else if (!first || slot.sequence < first->sequence)
          first = &slot;
      }
      if (first) first->released = 1;
    }
    notifyWaiters();
  }
};

// A thread can end while its process lives on, so the owner's thread is looked up too. This works
// because GetCurrentThreadId returns the kernel's thread id, the name of its folder under /proc.
bool ownerGone(const SharedState& state) {
  if (!processAlive(state.ownerPid)) return true;
  const std::string task =
      "/proc/" + std::to_string(state.ownerPid) + "/task/" + std::to_string(state.ownerThread);
  return access(task.c_str(), F_OK) != 0;
}

class MutexObject : public SyncObject {
 public:
  using SyncObject::SyncObject;

  // The mutex can be had when it is free, when the caller owns it already, or when its owner is
  // gone. The owner test comes first, which spares the owner the look into /proc.
  bool isSignalled(uint64_t, bool acquire) override {
    StateLock lock(state());
    const bool mine = state()->ownerPid == getpid() && state()->ownerThread == GetCurrentThreadId();
    const bool free = state()->ownerPid == 0 || (!mine && ownerGone(*state()));
    if (!mine && !free) return false;
    if (acquire) take(free);
    return true;
  }

  // Needs the state lock held. A fresh taking drops the depth a vanished owner left behind: from 3
  // it goes to 0 and then 1, while an owner entering again goes from 1 to 2.
  void take(bool fresh) {
    if (fresh) state()->recursion = 0;
    state()->ownerPid = getpid();
    state()->ownerThread = GetCurrentThreadId();
    ++state()->recursion;
  }

  void takeNow() {
    StateLock lock(state());
    take(state()->ownerPid == 0);
  }

  // Undoes one taking; only the last one frees the mutex. The ownerThread value stays behind,
  // which does no harm because ownerPid 0 alone marks it free.
  bool release() {
    {
      StateLock lock(state());
      if (state()->ownerPid != getpid() || state()->ownerThread != GetCurrentThreadId()) return false;
      if (--state()->recursion == 0) state()->ownerPid = 0;
    }
    notifyWaiters();
    return true;
  }
};

// Without a name the object gets private state; with one it shares the mapped state. On a failed
// open the last error is the one SharedMapping::open set.
template <typename Object>
HANDLE createObject(ObjectKind kind, const WCHAR* name, bool create, bool manualReset, bool signalled,
                    bool* existed) {
  *existed = false;
  if (!name) {
    SetLastError(ERROR_SUCCESS);
    return insertHandle(std::make_shared<Object>(kind, manualReset, signalled));
  }
  auto mapping = SharedMapping::open(std::u16string_view(name, wideLength(name)), kind, create, manualReset,
                                     signalled, existed);
  if (!mapping) return nullptr;
  HANDLE handle = insertHandle(std::make_shared<Object>(std::move(mapping)));
  // Set last, so that the caller can tell a new object from one that was open before.
  SetLastError(*existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace
}  // namespace platform::sync

// Gives -1 for a handle that is not an event or mutex, which keeps it apart from an object with 0
// waiters.
int platform::waitingThreads(HANDLE object) {
  auto sync = platform::lookupHandleAs<platform::sync::SyncObject>(object);
  return sync ? sync->waiting() : -1;
}

using platform::sync::EventObject;
using platform::sync::MutexObject;
using platform::sync::ObjectKind;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  bool existed = false;
  return platform::sync::createObject<EventObject>(ObjectKind::kEvent, lpName, true, bManualReset, bInitialState,
                                                   &existed);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR lpName) {
  if (!lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  HANDLE handle = platform::sync::createObject<EventObject>(ObjectKind::kEvent, lpName, false, false, false, &existed);
  // createObject reports ERROR_ALREADY_EXISTS for a name that was open, which is the normal case
  // here and no news to the caller.
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL SetEvent(HANDLE hEvent) {
  auto event = platform::lookupHandleAs<EventObject>(hEvent);
  if (!event) return FALSE;
  event->set(true);
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  auto event = platform::lookupHandleAs<EventObject>(hEvent);
  if (!event) return FALSE;
  event->set(false);
  return TRUE;
}

BOOL PulseEvent(HANDLE hEvent) {
  auto event = platform::lookupHandleAs<EventObject>(hEvent);
  if (!event) return FALSE;
  event->pulse();
  return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  bool existed = false;
  HANDLE handle = platform::sync::createObject<MutexObject>(ObjectKind::kMutex, lpName, true, false, false, &existed);
  if (!handle) return nullptr;
  // The initial ownership of an existing named mutex is not granted.
  if (bInitialOwner && !existed) platform::lookupHandleAs<MutexObject>(handle)->takeNow();
  // Repeated after takeNow, so that the last error still tells whether the mutex existed.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR lpName) {
  if (!lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  HANDLE handle = platform::sync::createObject<MutexObject>(ObjectKind::kMutex, lpName, false, false, false, &existed);
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL ReleaseMutex(HANDLE hMutex) {
  auto mutex = platform::lookupHandleAs<MutexObject>(hMutex);
  if (!mutex) return FALSE;
  // A thread that does not own the mutex changes nothing and wakes nobody.
  if (!mutex->release()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}
