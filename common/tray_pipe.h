// The connection rules of a session's tray client pipe, shared by its
// writers (the service and the port monitors) and its reader (the tray
// client): one message per connection, written in one write; the one type
// that asks for a reply reads it with one read.
//
// Both ends check who is at the other end. A writer hands job names and
// UUIDs to the pipe's server and acts on what it answers, so it writes only
// to a pipe served by the session's own user; the tray client takes messages
// only from the local system account (the service, the spooler) or from its
// own user.
//
// Stateless: any thread may call at any time.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

#include "common/scoped_handle.h"
#include "common/tray_messages.h"

// How long a writer waits for a busy tray client per attempt.
inline constexpr DWORD kTrayPipeBusyWaitMilliseconds = 20000;
// The most the tray client reads of one message or reply.
inline constexpr size_t kTrayMessageMaxBytes = 1000;

// Opens the session's tray pipe (read and write, no sharing, identification
// only: the tray client may learn who writes but not act as the writer),
// waiting while the tray client is busy, and writes the message with one
// WriteFile. True when the whole message was written; the pipe then stays
// open in `pipe` for the caller. False, with nothing sent and `pipe` empty:
// - the session has no tray client (ERROR_FILE_NOT_FOUND, at once);
// - it stayed busy beyond a wait (ERROR_SEM_TIMEOUT);
// - the pipe's server is not the session's user (ERROR_ACCESS_DENIED; see
//   trayPipeServerIsSessionUser);
// - the message is longer than the tray client reads
//   (ERROR_INVALID_PARAMETER): it would be lost there.
// A failed write also gives false and closes the pipe.
bool openTrayPipeAndWrite(DWORD sessionId, const TrayMessage& message, ScopedHandle& pipe,
                          DWORD busyWaitMilliseconds = kTrayPipeBusyWaitMilliseconds);

// openTrayPipeAndWrite, then closes the pipe: for the messages without a
// reply.
bool sendTrayPipeMessage(DWORD sessionId, const TrayMessage& message,
                         DWORD busyWaitMilliseconds = kTrayPipeBusyWaitMilliseconds);

// openTrayPipeAndWrite, one read of at most kTrayMessageMaxBytes into
// `reply` (the bytes as read), then closes the pipe. True when both steps
// succeeded.
bool askTrayPipe(DWORD sessionId, const TrayMessage& message, std::vector<uint8_t>& reply,
                 DWORD busyWaitMilliseconds = kTrayPipeBusyWaitMilliseconds);

// The writer's check on an open client end: the process serving the pipe
// runs as the user logged on in the session; in session 0, the services'
// session without a logged-on user, as the local system account. Made with the process's own
// rights: a thread acting for a user drops that for the check and takes it
// up again after. False when either identity cannot be read (no user in the
// session; a process that may not read the session's user).
bool trayPipeServerIsSessionUser(HANDLE clientEnd, DWORD sessionId);

// The tray client's check on a connected server instance, before it reads:
// the writer is the local system account or the tray client's own user.
bool trayPipeAdmitsWriter(HANDLE serverEnd);
