/*
 * Alternates opening and waiting, because another client may take the freed instance before the
 * next CreateFileW, which then reports busy again.
 */
#include "common/pipe_client_open.h"

HANDLE openPipeWaitingWhileBusy(LPCWSTR name, DWORD flagsAndAttributes, DWORD busyWaitMilliseconds) {
  for (;;) {
    HANDLE pipe =
        CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flagsAndAttributes, nullptr);
    if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) return pipe;
    if (!WaitNamedPipeW(name, busyWaitMilliseconds)) return INVALID_HANDLE_VALUE;
  }
}
