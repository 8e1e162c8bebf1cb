// Semaphores of one process: a count between zero and a maximum; a wait
// that is satisfied takes one from it.
#include <errhandlingapi.h>
#include <platform/waitable.h>
#include <synchapi.h>
#include <winerror.h>

#include <memory>

namespace platform::sync {
namespace {

class SemaphoreObject : public Waitable {
 public:
  SemaphoreObject(LONG initial, LONG maximum) : count_(initial), maximum_(maximum) {}

  bool isSignalled(uint64_t, bool acquire) override {
    if (count_ == 0) return false;
    if (acquire) --count_;
    return true;
  }

  // False, and the count unchanged, when the release would pass the maximum.
  bool release(LONG amount, LONG* previous) {
    {
      std::lock_guard lock(waitMutex());
      if (amount > maximum_ - count_) return false;
      if (previous) *previous = count_;
      count_ += amount;
    }
    notifyWaiters();
    return true;
  }

 private:
  LONG count_;  // guarded by waitMutex()
  const LONG maximum_;
};

}  // namespace
}  // namespace platform::sync

using platform::sync::SemaphoreObject;

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName) {
  if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (lpName) {
    // Only the unnamed semaphores of one process are offered.
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return platform::insertHandle(std::make_shared<SemaphoreObject>(lInitialCount, lMaximumCount));
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
  auto semaphore = platform::lookupHandleAs<SemaphoreObject>(hSemaphore);
  if (!semaphore) return FALSE;
  if (lReleaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!semaphore->release(lReleaseCount, lpPreviousCount)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}
