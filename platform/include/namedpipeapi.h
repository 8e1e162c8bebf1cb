// Named pipes: "\\.\pipe\NAME", shared by every process of the machine.
//
// Names compare without regard to case. A message-type pipe keeps each write
// as one message: a read in message mode shorter than the message fails with
// ERROR_MORE_DATA, hands over the bytes that fit and leaves the rest for the
// next reads. A server end starts in the read mode its creator gave; a
// client end starts in byte read mode, as on Windows, and reads then return
// at most one message's bytes without ERROR_MORE_DATA.
//
// Blocking mode only (PIPE_WAIT); overlapped I/O is not offered.
//
// FlushFileBuffers on a pipe end returns when the peer has read everything
// written to it, or at once when the peer is gone; a peer that keeps the
// pipe open without reading holds it, as on Windows.
#pragma once

#include <minwinbase.h>
#include <wintypes.h>

// Open modes (with FILE_FLAG_WRITE_THROUGH and FILE_FLAG_OVERLAPPED of
// fileapi.h).
#define PIPE_ACCESS_INBOUND 0x00000001
#define PIPE_ACCESS_OUTBOUND 0x00000002
#define PIPE_ACCESS_DUPLEX 0x00000003
#define FILE_FLAG_FIRST_PIPE_INSTANCE 0x00080000

// Pipe modes.
#define PIPE_WAIT 0x00000000
#define PIPE_NOWAIT 0x00000001
#define PIPE_READMODE_BYTE 0x00000000
#define PIPE_READMODE_MESSAGE 0x00000002
#define PIPE_TYPE_BYTE 0x00000000
#define PIPE_TYPE_MESSAGE 0x00000004
#define PIPE_ACCEPT_REMOTE_CLIENTS 0x00000000
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008

#define PIPE_UNLIMITED_INSTANCES 255

// WaitNamedPipeW time-outs.
#define NMPWAIT_USE_DEFAULT_WAIT 0x00000000
#define NMPWAIT_NOWAIT 0x00000001
#define NMPWAIT_WAIT_FOREVER 0xffffffff

// Security quality of service a pipe client asks for in CreateFileW's flags
// (winbase.h on Windows).
#ifndef SECURITY_SQOS_PRESENT
#define SECURITY_ANONYMOUS 0x00000000
#define SECURITY_IDENTIFICATION 0x00010000
#define SECURITY_IMPERSONATION 0x00020000
#define SECURITY_DELEGATION 0x00030000
#define SECURITY_CONTEXT_TRACKING 0x00040000
#define SECURITY_EFFECTIVE_ONLY 0x00080000
#define SECURITY_SQOS_PRESENT 0x00100000
#endif

// Fails with ERROR_INVALID_NAME for a name outside "\\.\pipe\",
// ERROR_INVALID_PARAMETER for bad modes or instance counts,
// ERROR_ACCESS_DENIED with FILE_FLAG_FIRST_PIPE_INSTANCE while a live
// instance of the name exists (in any process) and when the modes or the
// instance limit differ from the existing instances', and ERROR_PIPE_BUSY
// when the limit is reached. The default time-out (0: 50 ms) is what
// WaitNamedPipeW waits with NMPWAIT_USE_DEFAULT_WAIT; buffer sizes are
// accepted and not used. The security descriptor of lpSecurityAttributes is
// handed to the client check of platform/pipe_identity.h.
HANDLE CreateNamedPipeW(LPCWSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode, DWORD nMaxInstances, DWORD nOutBufferSize,
                        DWORD nInBufferSize, DWORD nDefaultTimeOut, LPSECURITY_ATTRIBUTES lpSecurityAttributes);

// Waits for a client. FALSE with ERROR_PIPE_CONNECTED when a client connected
// after the instance was created (or disconnected) and before this call: the
// instance is connected all the same.
BOOL ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped);

// Ends the connection of a server instance; the client's reads and writes
// then fail (ERROR_BROKEN_PIPE, ERROR_NO_DATA). The instance takes its next
// client after ConnectNamedPipe. ERROR_PIPE_LISTENING for an instance that
// waits for a client, ERROR_PIPE_NOT_CONNECTED for one already disconnected.
BOOL DisconnectNamedPipe(HANDLE hNamedPipe);

// TRUE when an instance of the pipe waits for a client, at once or within
// the time-out; ERROR_FILE_NOT_FOUND when no instance of the name exists at
// the call, ERROR_SEM_TIMEOUT when none became free in time.
BOOL WaitNamedPipeW(LPCWSTR lpNamedPipeName, DWORD nTimeOut);

// Sets the read mode (PIPE_READMODE_MESSAGE needs a message-type pipe);
// the collection settings are accepted and not used.
BOOL SetNamedPipeHandleState(HANDLE hNamedPipe, LPDWORD lpMode, LPDWORD lpMaxCollectionCount,
                             LPDWORD lpCollectDataTimeout);

// The calling thread takes the identity of the client connected to the
// server instance until RevertToSelf. ERROR_INVALID_FUNCTION on a client
// end; ERROR_PIPE_LISTENING or ERROR_PIPE_NOT_CONNECTED without a client.
BOOL ImpersonateNamedPipeClient(HANDLE hNamedPipe);
// The process ids of a connection's two ends, asked on either end.
BOOL GetNamedPipeClientProcessId(HANDLE Pipe, PULONG ClientProcessId);
BOOL GetNamedPipeServerProcessId(HANDLE Pipe, PULONG ServerProcessId);
