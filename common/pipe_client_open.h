// Opening the client end of a named pipe the way every writer of the
// system's pipes does: for reading and writing, without sharing, waiting for
// the pipe while all of its instances are busy.
#pragma once

#include <windows.h>

// Tries to open; when every instance is busy (ERROR_PIPE_BUSY) waits for one
// with WaitNamedPipeW and tries again, for as long as the waits succeed.
// INVALID_HANDLE_VALUE, with the last error of the open or of the failed
// wait, when it gives up; any error other than ERROR_PIPE_BUSY ends it at
// once.
HANDLE openPipeWaitingWhileBusy(LPCWSTR name, DWORD flagsAndAttributes, DWORD busyWaitMilliseconds);
