// The state of one event or mutex, laid out so that it can live in memory
// shared by several processes. Unnamed objects keep it in private memory.
#pragma once

#include <wintypes.h>

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>

namespace platform::sync {

enum class ObjectKind : uint32_t { kEvent = 1, kMutex = 2 };

struct WaiterSlot {
  int32_t pid;        // 0: free
  uint32_t released;  // a PulseEvent released this waiter
  uint64_t sequence;  // arrival order, for auto-reset pulses
};

inline constexpr int kWaiterSlots = 128;

struct SharedState {
  uint32_t kind;
  uint32_t manualReset;
  uint32_t signalled;
  int32_t ownerPid;  // mutexes: 0 when free
  uint32_t ownerThread;
  uint32_t recursion;
  uint64_t nextSequence;
  pthread_mutex_t lock;  // process-shared and robust
  WaiterSlot waiters[kWaiterSlots];
};

// Initialises the state of a new object.
void initialise(SharedState* state, ObjectKind kind, bool manualReset, bool signalled);

// Holds the state's lock; recovers it when its holder died.
class StateLock {
 public:
  explicit StateLock(SharedState* state);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  SharedState* state_;
};

bool processAlive(pid_t pid);

}  // namespace platform::sync
