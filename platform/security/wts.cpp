// Terminal Services session queries over the login sessions.
#include <platform/identity.h>
#include <platform/sessions.h>

#include <errhandlingapi.h>
#include <wtsapi32.h>
#include <winerror.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <platform/text.h>
#include <winbase.h>

#include "block_builder.h"
#include "security_internal.h"

namespace {

// Answers the Terminal Services session calls from the list of login sessions, with a made-up
// session 0 for the services. The session queries check their arguments and the server handle,
// find the session and put the result in one heap block. The caller owns that block and returns it
// through WTSFreeMemory, so pointers inside a block must refer to the same block.
bool fail(DWORD error) {
  SetLastError(error);
  return false;
}

// What WTSOpenServerW gives for this computer: a handle of its own (a null
// one would read as a failure) that the calls take as the current server.
HANDLE const kThisServer = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-16));

// Only the local server: the current-server handle, or this computer opened
// by name.
bool isLocalServer(HANDLE server) { return server == WTS_CURRENT_SERVER_HANDLE || server == kThisServer; }

// Session 0 holds the services and has no user.
platform::LoginSession servicesSession() {
  platform::LoginSession session;
  session.id = 0;
  session.uid = 0;
  session.active = false;
  session.station = u"Services";
  return session;
}

std::optional<platform::LoginSession> sessionById(DWORD id) {
  // Resolved first, and from the process rather than an impersonated user, so a process in session
  // 0 also reaches the services entry below.
  if (id == WTS_CURRENT_SESSION) id = platform::processIdentity().sessionId;
  if (id == 0) return servicesSession();
  return platform::findLoginSession(id);
}

// LPWSTR is just the interface's pointer type; the caller casts it back to the type that its
// information class returns. The block is raw malloc memory, so T must be a plain value type.
template <typename T>
BOOL answerValue(const T& value, LPWSTR* buffer, DWORD* bytes) {
  auto* block = static_cast<T*>(std::malloc(sizeof(T)));
  if (!block) return fail(ERROR_NOT_ENOUGH_MEMORY);
  *block = value;
  *buffer = reinterpret_cast<LPWSTR>(block);
  *bytes = sizeof(T);
  return TRUE;
}

// The byte count includes the terminator: three characters give (3 + 1) * 2 = 8, and empty text
// gives 2, not 0.
BOOL answerText(const std::u16string& text, LPWSTR* buffer, DWORD* bytes) {
  platform::BlockBuilder builder(0);
  builder.addText(text);
  BYTE* block = builder.finish();
  if (!block) return fail(ERROR_NOT_ENOUGH_MEMORY);
  *buffer = reinterpret_cast<LPWSTR>(block);
  *bytes = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
  return TRUE;
}

// Copies text into a fixed field, cut to leave its terminator.
template <size_t N>
void putText(WCHAR (&field)[N], const std::u16string& text) {
  const size_t count = std::min(text.size(), N - 1);
  std::copy_n(text.begin(), count, field);
  field[count] = u'\0';
}

WTSCLIENTW clientOf(const platform::LoginSession& session) {
  WTSCLIENTW client = {};
  putText(client.ClientName, session.clientName);
  unsigned bytes[4] = {};
  char end = 0;
  if (std::sscanf(session.clientAddress.c_str(), "%u.%u.%u.%u%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &end) ==
          4 &&
      bytes[0] < 256 && bytes[1] < 256 && bytes[2] < 256 && bytes[3] < 256) {
    client.ClientAddressFamily = 2;  // AF_INET
    for (int i = 0; i < 4; ++i) client.ClientAddress[i] = static_cast<USHORT>(bytes[i]);
  }
  return client;
}

}  // namespace

// Takes the first active console session in list order; 0xFFFFFFFF rather than 0 means there is
// none, because 0 is the services session.
DWORD WTSGetActiveConsoleSessionId() {
  for (const auto& session : platform::loginSessions())
    if (session.active && session.protocol == WTS_PROTOCOL_TYPE_CONSOLE) return session.id;
  return 0xFFFFFFFF;
}

BOOL WTSQueryUserToken(ULONG SessionId, PHANDLE phToken) {
  if (!phToken) return fail(ERROR_INVALID_PARAMETER);
  // Only the local system account may take another user's token.
  if (platform::effectiveIdentity().uid != 0 || geteuid() != 0) return fail(ERROR_PRIVILEGE_NOT_HELD);
  auto session = SessionId == 0 ? std::nullopt : platform::findLoginSession(SessionId);
  if (!session) return fail(ERROR_NO_TOKEN);
  platform::Identity identity{session->uid, session->id, session->logonId, false};
  *phToken = platform::createToken(identity, TokenPrimary);
  return TRUE;
}

BOOL WTSEnumerateSessionsW(HANDLE hServer, DWORD Reserved, DWORD Version, PWTS_SESSION_INFOW* ppSessionInfo,
                           DWORD* pCount) {
  if (Reserved != 0 || Version != 1 || !ppSessionInfo || !pCount) return fail(ERROR_INVALID_PARAMETER);
  if (!isLocalServer(hServer)) return fail(ERROR_INVALID_HANDLE);
  std::vector<platform::LoginSession> sessions{servicesSession()};
  for (auto& session : platform::loginSessions()) sessions.push_back(std::move(session));
  // Reserves the entry array at the front; the names follow in the same block, so one
  // WTSFreeMemory call releases everything. Name pointers can be set only after finish has
  // returned the block, so what addText returns is kept until then.
  platform::BlockBuilder builder(sessions.size() * sizeof(WTS_SESSION_INFOW));
  std::vector<size_t> names;
  for (const auto& session : sessions) names.push_back(builder.addText(session.station));
  BYTE* block = builder.finish();
  if (!block) return fail(ERROR_NOT_ENOUGH_MEMORY);
  auto* list = reinterpret_cast<WTS_SESSION_INFOW*>(block);
  for (size_t i = 0; i < sessions.size(); ++i) {
    list[i].SessionId = sessions[i].id;
    list[i].pWinStationName = reinterpret_cast<LPWSTR>(block + builder.offset(names[i]));
    list[i].State = sessions[i].id == 0 ? WTSDisconnected : (sessions[i].active ? WTSActive : WTSDisconnected);
  }
  *ppSessionInfo = list;
  *pCount = static_cast<DWORD>(sessions.size());
  return TRUE;
}

BOOL WTSQuerySessionInformationW(HANDLE hServer, DWORD SessionId, WTS_INFO_CLASS WTSInfoClass, LPWSTR* ppBuffer,
                                 DWORD* pBytesReturned) {
  if (!ppBuffer || !pBytesReturned) return fail(ERROR_INVALID_PARAMETER);
  if (!isLocalServer(hServer)) return fail(ERROR_INVALID_HANDLE);
  auto session = sessionById(SessionId);
  if (!session) return fail(ERROR_FILE_NOT_FOUND);
  // Session 0 carries uid 0 as a filler, which would otherwise be looked up as the root account;
  // returning nothing makes its user and domain names empty.
  auto account = [&]() -> std::optional<platform::Account> {
    if (session->id == 0) return std::nullopt;
    return platform::accountForSid(platform::sidForUid(session->uid));
  };
  switch (WTSInfoClass) {
    case WTSSessionId:
      return answerValue(static_cast<DWORD>(session->id), ppBuffer, pBytesReturned);
    case WTSUserName: {
      auto user = account();
      return answerText(user ? user->name : u"", ppBuffer, pBytesReturned);
    }
    case WTSDomainName: {
      auto user = account();
      return answerText(user ? user->domain : u"", ppBuffer, pBytesReturned);
    }
    case WTSWinStationName:
      return answerText(session->station, ppBuffer, pBytesReturned);
    case WTSConnectState:
      return answerValue(session->active ? WTSActive : WTSDisconnected, ppBuffer, pBytesReturned);
    case WTSClientProtocolType:
      return answerValue(static_cast<USHORT>(session->protocol), ppBuffer, pBytesReturned);
    case WTSClientInfo:
      return answerValue(clientOf(*session), ppBuffer, pBytesReturned);
    case WTSSessionInfo: {
      WTSINFOW info = {};
      info.State = session->active ? WTSActive : WTSDisconnected;
      info.SessionId = session->id;
      putText(info.WinStationName, session->station);
      if (auto user = account()) {
        putText(info.Domain, user->domain);
        putText(info.UserName, user->name);
      }
      return answerValue(info, ppBuffer, pBytesReturned);
    }
    default:
      return fail(ERROR_INVALID_PARAMETER);
  }
}

void WTSFreeMemory(PVOID pMemory) { std::free(pMemory); }

// Lists no servers, so the count is 0. The one-byte allocation gives the caller a non-null pointer
// that WTSFreeMemory can release like other answers.
BOOL WTSEnumerateServersW(LPWSTR, DWORD Reserved, DWORD Version, PWTS_SERVER_INFOW* ppServerInfo, DWORD* pCount) {
  if (Reserved != 0 || Version != 1 || !ppServerInfo || !pCount) return fail(ERROR_INVALID_PARAMETER);
  *ppServerInfo = static_cast<PWTS_SERVER_INFOW>(std::malloc(1));
  if (!*ppServerInfo) return fail(ERROR_NOT_ENOUGH_MEMORY);
  *pCount = 0;
  return TRUE;
}

HANDLE WTSOpenServerW(LPWSTR pServerName) {
  const std::u16string name = pServerName ? std::u16string(pServerName) : std::u16string();
  WCHAR own[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  // An absent or empty name means this computer. The computer name is fetched only when the
  // earlier tests fail, and a failed fetch counts as no match.
  const bool known = name.empty() || platform::equalsNoCase(name, u"localhost") ||
                     (GetComputerNameW(own, &length) && platform::equalsNoCase(name, own));
  if (!known) {
    SetLastError(ERROR_BAD_NETPATH);
    return nullptr;
  }
  return kThisServer;
}

// The handle from WTSOpenServerW is a fixed value with no object behind it, so there is nothing to
// release.
void WTSCloseServer(HANDLE) {}
