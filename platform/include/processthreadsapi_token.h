// The token calls of processthreadsapi.h: a process's and a thread's access
// token, and the pseudo-handles of the calling process and thread.
#pragma once

#include <winnt.h>

HANDLE GetCurrentProcess();  // the pseudo-handle (HANDLE)-1
HANDLE GetCurrentThread();   // the pseudo-handle (HANDLE)-2

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
// ERROR_NO_TOKEN when the thread has no identity of its own.
BOOL OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL OpenAsSelf, PHANDLE TokenHandle);
// A null token ends the thread's impersonation.
BOOL SetThreadToken(PHANDLE Thread, HANDLE Token);

BOOL ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId);
