// Critical sections over a recursive mutex kept behind LockSemaphore; the
// visible fields follow the owner and the recursion as on Windows.
#include <processthreadsapi.h>
#include <synchapi.h>

#include <mutex>

namespace {

std::recursive_mutex* mutexOf(LPCRITICAL_SECTION section) {
  return static_cast<std::recursive_mutex*>(section->LockSemaphore);
}

HANDLE currentThreadTag() { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId())); }

void entered(LPCRITICAL_SECTION section) {
  section->OwningThread = currentThreadTag();
  ++section->RecursionCount;
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  *lpCriticalSection = CRITICAL_SECTION{nullptr, -1, 0, nullptr, new std::recursive_mutex, 0};
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
  InitializeCriticalSection(lpCriticalSection);
  lpCriticalSection->SpinCount = dwSpinCount;
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  mutexOf(lpCriticalSection)->lock();
  entered(lpCriticalSection);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (!mutexOf(lpCriticalSection)->try_lock()) return FALSE;
  entered(lpCriticalSection);
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // Leaving a section one does not own is a caller's fault on Windows too;
  // here it is ignored rather than corrupting the lock.
  if (lpCriticalSection->OwningThread != currentThreadTag() || lpCriticalSection->RecursionCount <= 0) return;
  if (--lpCriticalSection->RecursionCount == 0) lpCriticalSection->OwningThread = nullptr;
  mutexOf(lpCriticalSection)->unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  delete mutexOf(lpCriticalSection);
  lpCriticalSection->LockSemaphore = nullptr;
}
