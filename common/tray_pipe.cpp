#include "common/tray_pipe.h"

#include <sddl.h>
#include <wtsapi32.h>

#include "common/pipe_client_open.h"

namespace {

// The TOKEN_USER of a token; empty when it cannot be read.
std::vector<BYTE> tokenUser(HANDLE token) {
  DWORD needed = 0;
  if (GetTokenInformation(token, TokenUser, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return {};
  std::vector<BYTE> buffer(needed);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed)) return {};
  return buffer;
}

PSID userSid(std::vector<BYTE>& tokenUserBuffer) {
  return reinterpret_cast<TOKEN_USER*>(tokenUserBuffer.data())->User.Sid;
}

bool sameUser(std::vector<BYTE> a, std::vector<BYTE> b) {
  return !a.empty() && !b.empty() && EqualSid(userSid(a), userSid(b));
}

std::vector<BYTE> processUser(HANDLE process) {
  ScopedHandle token;
  if (!OpenProcessToken(process, TOKEN_QUERY, token.receive())) return {};
  return tokenUser(token.get());
}

std::vector<BYTE> pipeServerUser(HANDLE clientEnd) {
  ULONG serverPid = 0;
  if (!GetNamedPipeServerProcessId(clientEnd, &serverPid)) return {};
  ScopedHandle server(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverPid));
  if (!server.valid()) return {};
  return processUser(server.get());
}

std::vector<BYTE> sessionUser(DWORD sessionId) {
  ScopedHandle token;
  if (!WTSQueryUserToken(sessionId, token.receive())) return {};
  return tokenUser(token.get());
}

// The writer's user, read while the thread takes the writer's identity;
// the thread's own identity comes back on every path.
std::vector<BYTE> pipeClientUser(HANDLE serverEnd) {
  if (!ImpersonateNamedPipeClient(serverEnd)) return {};
  ScopedHandle token;
  const BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.receive());
  RevertToSelf();
  return opened ? tokenUser(token.get()) : std::vector<BYTE>{};
}

// Drops the thread's impersonation for the life of the object and puts it
// back after. A writer that acts for a user (the spooler's printing thread)
// checks the pipe's server with its process's own rights: a user may read
// neither another process's token nor the session's user.
class WithProcessRights {
 public:
  WithProcessRights() {
    if (OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, impersonation_.receive())) RevertToSelf();
  }
  ~WithProcessRights() {
    if (impersonation_.valid()) SetThreadToken(nullptr, impersonation_.get());
  }
  WithProcessRights(const WithProcessRights&) = delete;
  WithProcessRights& operator=(const WithProcessRights&) = delete;

 private:
  ScopedHandle impersonation_;
};

bool isLocalSystem(std::vector<BYTE> user) {
  PSID system = nullptr;
  if (user.empty() || !ConvertStringSidToSidW(u"S-1-5-18", &system)) return false;
  const bool equal = EqualSid(userSid(user), system);
  LocalFree(system);
  return equal;
}

}  // namespace

bool openTrayPipeAndWrite(DWORD sessionId, const TrayMessage& message, ScopedHandle& pipe,
                          DWORD busyWaitMilliseconds) {
  pipe.reset();
  if (message.empty() || message.size() > kTrayMessageMaxBytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::u16string name = trayPipeName(sessionId);
  ScopedHandle opened(openPipeWaitingWhileBusy(name.c_str(), SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                               busyWaitMilliseconds));
  if (!opened.valid()) return false;
  if (!trayPipeServerIsSessionUser(opened.get(), sessionId)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  DWORD written = 0;
  if (!WriteFile(opened.get(), message.data(), static_cast<DWORD>(message.size()), &written, nullptr) ||
      written != message.size())
    return false;
  pipe = std::move(opened);
  return true;
}

bool sendTrayPipeMessage(DWORD sessionId, const TrayMessage& message, DWORD busyWaitMilliseconds) {
  ScopedHandle pipe;
  return openTrayPipeAndWrite(sessionId, message, pipe, busyWaitMilliseconds);
}

bool askTrayPipe(DWORD sessionId, const TrayMessage& message, std::vector<uint8_t>& reply,
                 DWORD busyWaitMilliseconds) {
  ScopedHandle pipe;
  if (!openTrayPipeAndWrite(sessionId, message, pipe, busyWaitMilliseconds)) return false;
  std::vector<uint8_t> buffer(kTrayMessageMaxBytes);
  DWORD got = 0;
  if (!ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
  buffer.resize(got);
  reply = std::move(buffer);
  return true;
}

bool trayPipeServerIsSessionUser(HANDLE clientEnd, DWORD sessionId) {
  WithProcessRights withProcessRights;
  // Session 0 holds the services and no logged-on user: its one account is
  // the local system account.
  if (sessionId == 0) return isLocalSystem(pipeServerUser(clientEnd));
  return sameUser(pipeServerUser(clientEnd), sessionUser(sessionId));
}

bool trayPipeAdmitsWriter(HANDLE serverEnd) {
  std::vector<BYTE> writer = pipeClientUser(serverEnd);
  return isLocalSystem(writer) || sameUser(writer, processUser(GetCurrentProcess()));
}
