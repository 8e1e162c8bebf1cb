// Crash dumps. A dump here is a text file that a Linux developer can read:
// the exception, the signal behind it, the fault and instruction addresses
// and the faulting thread's stack, symbolised from the loaded modules'
// dynamic symbols. The dump type is recorded, not honoured: Linux has no
// minidump format.
#pragma once

#include <errhandlingapi.h>
#include <wintypes.h>

typedef enum _MINIDUMP_TYPE {
  MiniDumpNormal = 0x00000000,
  MiniDumpWithDataSegs = 0x00000001,
  MiniDumpWithFullMemory = 0x00000002,
  MiniDumpWithHandleData = 0x00000004,
} MINIDUMP_TYPE;

typedef struct _MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;
  PEXCEPTION_POINTERS ExceptionPointers;
  BOOL ClientPointers;  // must be FALSE: only this process's own pointers
} MINIDUMP_EXCEPTION_INFORMATION, *PMINIDUMP_EXCEPTION_INFORMATION;

typedef struct _MINIDUMP_USER_STREAM_INFORMATION* PMINIDUMP_USER_STREAM_INFORMATION;
typedef struct _MINIDUMP_CALLBACK_INFORMATION* PMINIDUMP_CALLBACK_INFORMATION;

// Writes the dump of this process (hProcess and ProcessId name it) to a file
// handle. Inside the exception filter the stack is the faulting thread's as
// it was at the fault; elsewhere it is the caller's. It takes no lock and
// allocates nothing of its own (names are demangled into a buffer made when
// the filter was installed), so that it may run in the filter.
BOOL MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                       PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                       PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                       PMINIDUMP_CALLBACK_INFORMATION CallbackParam);
