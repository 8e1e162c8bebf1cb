// Waiting, critical sections, events, mutexes and sleeping.
//
// Named events and mutexes are shared between processes:
// their state lives in shared memory under the machine root, and a second
// CreateEventW / CreateMutexW of a name opens the existing object with the
// last error ERROR_ALREADY_EXISTS. Events and mutexes share one namespace
// per session: a bare name or "Local\" names an object of the calling
// process's session, "Global\" one of the machine; in session 0 they are
// the same.
#pragma once

#include <minwinbase.h>
#include <wintypes.h>

#define INFINITE 0xFFFFFFFF

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
#define MAXIMUM_WAIT_OBJECTS 64

void Sleep(DWORD dwMilliseconds);

// Critical sections are recursive: the owning thread may enter again and
// leaves as often as it entered.
typedef struct _RTL_CRITICAL_SECTION {
  PVOID DebugInfo;
  LONG LockCount;
  LONG RecursionCount;
  HANDLE OwningThread;
  HANDLE LockSemaphore;
  ULONG_PTR SpinCount;
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Access rights of events and mutexes.
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS 0x1F0003
#define MUTEX_MODIFY_STATE 0x0001
#define MUTEX_ALL_ACCESS 0x1F0001

// PulseEvent releases the waiters present at the call (one of them for an
// auto-reset event, all for a manual-reset one) and leaves the event reset.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
BOOL PulseEvent(HANDLE hEvent);

// A mutex whose owner ended is taken by the next waiter.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL ReleaseMutex(HANDLE hMutex);

// Semaphores: a wait takes one from the count and is satisfied while it is
// above zero. ReleaseSemaphore fails with ERROR_TOO_MANY_POSTS, leaving the
// count, when it would pass the maximum; bad counts give
// ERROR_INVALID_PARAMETER. Only unnamed semaphores are offered (a name gives
// ERROR_NOT_SUPPORTED).
#define SEMAPHORE_MODIFY_STATE 0x0002
#define SEMAPHORE_ALL_ACCESS 0x1F0003
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                        LPCWSTR lpName);
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);
