// Threads, and the identities of the current process and thread.
// (The process and token halves of processthreadsapi.h have headers of
// their own; the pseudo-handles GetCurrentProcess and GetCurrentThread are
// in the token half.)
#pragma once

#include <minwinbase.h>
#include <processthreadsapi_token.h>
#include <wintypes.h>

#ifndef STILL_ACTIVE
#define STILL_ACTIVE 259L
#endif

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef LPTHREAD_START_ROUTINE PTHREAD_START_ROUTINE;

// A thread handle is signalled when the thread has ended. A thread made with
// CREATE_SUSPENDED (processthreadsapi_process.h) runs its function only
// after ResumeThread.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);
// Lowers the thread's suspend count by one; the count before the call (0
// for a thread that runs), or (DWORD)-1 with ERROR_INVALID_HANDLE.
DWORD ResumeThread(HANDLE hThread);
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
[[noreturn]] void ExitThread(DWORD dwExitCode);

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
