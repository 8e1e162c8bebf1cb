// The token calls of processthreadsapi.h: a process's and a thread's access
// token, and the pseudo-handles of the calling process and thread.
#pragma once

#include <winnt.h>

HANDLE GetCurrentProcess();  // the pseudo-handle (HANDLE)-1
HANDLE GetCurrentThread();   // the pseudo-handle (HANDLE)-2

// The primary token of the calling process, or of a process handle from
// OpenProcess with PROCESS_QUERY_INFORMATION or
// PROCESS_QUERY_LIMITED_INFORMATION (else ERROR_ACCESS_DENIED;
// ERROR_INVALID_HANDLE for a handle that is not a process). Another user's
// process token opens only for the local system account (ERROR_ACCESS_DENIED).
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
// ERROR_NO_TOKEN when the thread has no identity of its own.
BOOL OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL OpenAsSelf, PHANDLE TokenHandle);
// A null token ends the thread's impersonation.
BOOL SetThreadToken(PHANDLE Thread, HANDLE Token);

BOOL ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId);
