/*
 * Sets up event and mutex state around a lock that works between processes and outlives a holder's
 * death, and tells whether a pid still exists, so that callers can reclaim what dead processes
 * left.
 */
#include "shared_state.h"

#include <signal.h>

#include <cerrno>
#include <cstring>

namespace platform::sync {

void initialise(SharedState* state, ObjectKind kind, bool manualReset, bool signalled) {
  std::memset(static_cast<void*>(state), 0, sizeof *state);
  state->kind = static_cast<uint32_t>(kind);
  state->manualReset = manualReset;
  state->signalled = signalled;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&state->lock, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

StateLock::StateLock(SharedState* state) : state_(state) {
  // EOWNERDEAD still means the lock was taken. Without the consistent call, the next unlock would
  // make the mutex unusable for good.
  if (pthread_mutex_lock(&state_->lock) == EOWNERDEAD) pthread_mutex_consistent(&state_->lock);
}

StateLock::~StateLock() { pthread_mutex_unlock(&state_->lock); }

// EPERM proves that the process exists, under another user.
bool processAlive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace platform::sync
