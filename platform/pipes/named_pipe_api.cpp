// The named pipe calls of the Windows API over the pipe ends.
#include "pipe_ends.h"

#include <errhandlingapi.h>
#include <fileapi.h>
#include <namedpipeapi.h>
#include <platform/devices.h>
#include <platform/identity.h>
#include <platform/pipe_identity.h>
#include <processthreadsapi_token.h>
#include <platform/text.h>
#include <winerror.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>

using platform::pipes::PipeEnd;
using platform::pipes::PipeInstance;
using platform::pipes::PipeNamespace;

namespace {

constexpr DWORD kSystemDefaultTimeout = 50;  // ms, for a pipe created with 0
// Longest single wait in WaitNamedPipeW, so the live instances are listed again even when no
// change is signalled.
constexpr auto kDeadServerRecheck = std::chrono::milliseconds(100);

BOOL failWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HANDLE failHandle(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

std::u16string_view viewOf(LPCWSTR text) { return {text, platform::wideLength(text)}; }

// Any one bit of a set asks for that direction; GENERIC_ALL is in both sets and so asks for both.
constexpr DWORD kReadRights = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;

}  // namespace

HANDLE CreateNamedPipeW(LPCWSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode, DWORD nMaxInstances,
                        DWORD /*nOutBufferSize*/, DWORD /*nInBufferSize*/, DWORD nDefaultTimeOut,
                        LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  const auto name = lpName ? platform::pipes::pipeNameOf(viewOf(lpName)) : std::nullopt;
  if (!name) return failHandle(ERROR_INVALID_NAME);
  // PIPE_ACCESS_DUPLEX is the inbound and outbound bits together, so the mask keeps just the
  // direction. Zero means neither was asked for and is refused below.
  const DWORD access = dwOpenMode & PIPE_ACCESS_DUPLEX;
  const DWORD knownPipeModes = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT | PIPE_REJECT_REMOTE_CLIENTS;
  const bool messageType = (dwPipeMode & PIPE_TYPE_MESSAGE) != 0;
  // Message read mode makes sense only on a message-type pipe, as a byte pipe keeps no message
  // boundaries to read by.
  if (access == 0 || (dwPipeMode & ~knownPipeModes) || nMaxInstances == 0 ||
      nMaxInstances > PIPE_UNLIMITED_INSTANCES || ((dwPipeMode & PIPE_READMODE_MESSAGE) && !messageType))
    return failHandle(ERROR_INVALID_PARAMETER);
  // Tested after the general checks, so a call that is also malformed gets
  // ERROR_INVALID_PARAMETER.
  if (dwPipeMode & PIPE_NOWAIT) return failHandle(ERROR_NOT_SUPPORTED);
  const platform::pipes::PipeSettings settings{access, messageType, nMaxInstances, nDefaultTimeOut};
  return PipeInstance::create(*name, settings, dwPipeMode & PIPE_READMODE_MESSAGE,
                              (dwOpenMode & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0,
                              lpSecurityAttributes ? lpSecurityAttributes->lpSecurityDescriptor : nullptr);
}

BOOL ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped) {
  if (lpOverlapped) return failWith(ERROR_NOT_SUPPORTED);
  auto instance = platform::lookupHandleAs<PipeInstance>(hNamedPipe);
  // FALSE does not always mean that no client is there: connect also returns false, with
  // ERROR_PIPE_CONNECTED, when the client came before the call.
  return instance && instance->connect() ? TRUE : FALSE;
}

BOOL DisconnectNamedPipe(HANDLE hNamedPipe) {
  auto instance = platform::lookupHandleAs<PipeInstance>(hNamedPipe);
  return instance && instance->disconnect() ? TRUE : FALSE;
}

// Returns TRUE once some live instance is listening, but reserves nothing. Another client may take
// that instance first, so the caller's open can still fail with ERROR_PIPE_BUSY.
BOOL WaitNamedPipeW(LPCWSTR lpNamedPipeName, DWORD nTimeOut) {
  const auto name = lpNamedPipeName ? platform::pipes::pipeNameOf(viewOf(lpNamedPipeName)) : std::nullopt;
  if (!name) return failWith(ERROR_INVALID_NAME);
  auto ns = PipeNamespace::open(*name, false);
  if (!ns) return failWith(ERROR_FILE_NOT_FOUND);
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline;
  for (bool first = true;; first = false) {
    {
      // Held only for this block. Keeping it during the wait below would stop servers from
      // changing the very list being watched.
      PipeNamespace::Lock lock(*ns);
      const auto live = ns->liveInstances(lock);
      if (std::any_of(live.begin(), live.end(), [](const auto& i) { return i.listening; })) return TRUE;
      if (first) {
        // Only the pipe's existence at the call decides "not found"; while
        // waiting, its last instance may close and a new one appear.
        if (live.empty()) return failWith(ERROR_FILE_NOT_FOUND);
        // Worked out on the first pass only, because the default comes from a live instance's
        // settings. A pipe created with a default of 200 waits 200 ms, one created with 0 waits 50
        // ms.
        DWORD timeout = nTimeOut;
        if (timeout == NMPWAIT_USE_DEFAULT_WAIT)
          timeout = live.front().settings.defaultTimeout ? live.front().settings.defaultTimeout
                                                         : kSystemDefaultTimeout;
        deadline = timeout == NMPWAIT_WAIT_FOREVER ? Clock::time_point::max()
                                                   : Clock::now() + std::chrono::milliseconds(timeout);
      }
    }
    const auto now = Clock::now();
    if (now >= deadline) return failWith(ERROR_SEM_TIMEOUT);
    // The cast truncates, so 0.4 ms left would become a wait of zero and the loop would spin; the
    // extra millisecond prevents that. With 250 ms left the sum is 251, which the next line cuts
    // to 100.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                      std::chrono::milliseconds(1);
    ns->waitForChange(std::min<std::chrono::milliseconds>(left, kDeadServerRecheck));
  }
}

BOOL SetNamedPipeHandleState(HANDLE hNamedPipe, LPDWORD lpMode, LPDWORD /*lpMaxCollectionCount*/,
                             LPDWORD /*lpCollectDataTimeout*/) {
  auto end = platform::lookupHandleAs<PipeEnd>(hNamedPipe);
  if (!end) return FALSE;
  // A null lpMode changes nothing and succeeds, as long as the handle is a pipe end.
  return !lpMode || end->setReadMode(*lpMode) ? TRUE : FALSE;
}

namespace {

// The process id of one side of the connection: this process when the
// handle is that side, else the peer's.
BOOL processIdOf(HANDLE pipe, bool serverSide, PULONG id) {
  auto end = platform::lookupHandleAs<PipeEnd>(pipe);
  if (!end) return FALSE;
  if (!id) return failWith(ERROR_INVALID_PARAMETER);
  platform::PeerCredentials peer;
  // A connection is needed even when the answer is this process's own id, so an instance without a
  // client fails here. For a client end asking for the server, isServer() is false and serverSide
  // true, so the peer's id is given.
  if (!end->peerCredentials(&peer)) return FALSE;
  *id = static_cast<ULONG>(end->isServer() == serverSide ? ::getpid() : peer.pid);
  return TRUE;
}

}  // namespace

BOOL GetNamedPipeClientProcessId(HANDLE Pipe, PULONG ClientProcessId) {
  return processIdOf(Pipe, false, ClientProcessId);
}

BOOL GetNamedPipeServerProcessId(HANDLE Pipe, PULONG ServerProcessId) {
  return processIdOf(Pipe, true, ServerProcessId);
}

namespace platform {

// Checks the wanted rights against the pipe, claims the first listening instance, presents the
// caller's identity on it and returns a handle to the new client end. The namespace lock is held
// from listing to claiming, so the list cannot go stale in between.
HANDLE openPipeClient(std::u16string_view path, DWORD desiredAccess, DWORD /*flagsAndAttributes*/) {
  // The security quality of service in the flags is the identity helper's
  // concern: the server learns the client from the connection itself.
  const auto name = pipes::pipeNameOf(path);
  if (!name) return failHandle(ERROR_FILE_NOT_FOUND);
  auto ns = PipeNamespace::open(*name, false);
  if (!ns) return failHandle(ERROR_FILE_NOT_FOUND);
  PipeNamespace::Lock lock(*ns);
  const auto live = ns->liveInstances(lock);
  if (live.empty()) return failHandle(ERROR_FILE_NOT_FOUND);
  // PipeInstance::create refuses an instance whose access or type differs from the first one's, so
  // the front entry speaks for all of them.
  const auto& settings = live.front().settings;
  // On an outbound-only pipe GENERIC_READ passes and GENERIC_WRITE is denied. Access with none of
  // these bits passes too, and gives an end that can neither read nor write.
  const bool wantsRead = (desiredAccess & kReadRights) != 0;
  const bool wantsWrite = (desiredAccess & kWriteRights) != 0;
  // The client reads what the server writes, and the other way round.
  if ((wantsRead && !(settings.access & PIPE_ACCESS_OUTBOUND)) || (wantsWrite && !(settings.access & PIPE_ACCESS_INBOUND)))
    return failHandle(ERROR_ACCESS_DENIED);
  for (const auto& instance : live) {
    if (!instance.listening) continue;
    auto socket = ns->claim(lock, instance);
    // The identity has to go out before a handle exists, so that no data can precede it. If
    // claiming or sending fails, the next listening instance is tried, and ERROR_PIPE_BUSY follows
    // when none is left.
    if (!socket || !pipes::PipeConnection::presentIdentity(socket.get())) continue;
    auto link = std::make_shared<pipes::PipeConnection>(std::move(socket), settings.messageType);
    SetLastError(ERROR_SUCCESS);
    return insertHandle(std::make_shared<pipes::PipeClient>(std::move(link), settings.messageType, wantsRead, wantsWrite));
  }
  return failHandle(ERROR_PIPE_BUSY);
}

// Reports the connection's own credentials; a client that presented another user still shows its
// own uid here.
bool pipePeerCredentials(HANDLE pipe, PeerCredentials* out) {
  auto end = lookupHandleAs<pipes::PipeEnd>(pipe);
  if (!end) return false;
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return end->peerCredentials(out);
}

}  // namespace platform

// The thread takes the identity of the client connected to a server
// instance: the one its opening thread presented, else the client process's
// user, in that process's session.
BOOL ImpersonateNamedPipeClient(HANDLE hNamedPipe) {
  auto end = platform::lookupHandleAs<platform::pipes::PipeEnd>(hNamedPipe);
  if (!end) return FALSE;
  // Only a server instance receives a presented identity, so a client end has nobody to
  // impersonate.
  if (!end->isServer()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  std::optional<platform::Identity> presented;
  platform::PeerCredentials client;
  // presented stays empty when the client sent no identity or one it was not allowed, and the
  // connection's uid decides instead.
  if (!end->presentedIdentity(&presented) || !end->peerCredentials(&client)) return FALSE;
  if (presented) {
    platform::impersonate(*presented);
    return TRUE;
  }
  platform::Identity identity = platform::identityOfUser(client.uid);
  DWORD session = 0;
  // If the lookup fails, the session that identityOfUser chose is kept and the call still
  // succeeds.
  if (ProcessIdToSessionId(static_cast<DWORD>(client.pid), &session)) identity.sessionId = session;
  platform::impersonate(identity);
  return TRUE;
}
