// A stand-in of the second remote-session library (WFAPI.dll), for tests of
// servers that have it: it answers from the stand-in's login sessions, the
// way the library answers for the sessions it serves. Not installed by
// default; a test copies it into the machine root's system folder.
#include <platform/identity.h>
#include <platform/module_exports.h>
#include <platform/sessions.h>
#include <wtsapi32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/velmoraclient/wfapi.h"

namespace {

// A marker compared by value in query and never dereferenced; it owns nothing that would need
// closing.
HANDLE const kThisServer = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-32));

// The current-session marker is replaced by the calling process's own session before the lookup.
// An unknown id gives an empty result, which callers must check.
std::optional<platform::LoginSession> session(DWORD id) {
  if (id == WF_CURRENT_SESSION) id = platform::processIdentity().sessionId;
  return platform::findLoginSession(id);
}

// One block: the record, then its texts.
template <typename Record>
struct Block {
  // Has to stay first: the block's address is handed out as the record's, and the record's text
  // pointers lead into the same allocation, so one free releases everything.
  Record record;
  char16_t texts[3][64];
};

// Cuts the text to 63 units to leave room for the terminator: a name of 70 units keeps its first
// 63.
LPWSTR copyText(char16_t (&into)[64], const std::u16string& text) {
  const size_t count = std::min<size_t>(text.size(), 63);
  std::memcpy(into, text.data(), count * 2);
  into[count] = u'\0';
  return reinterpret_cast<LPWSTR>(into);
}

// The user's names as Terminal Services gives them for the session.
std::u16string sessionText(DWORD id, WTS_INFO_CLASS what) {
  LPWSTR text = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, id, what, &text, &bytes)) return {};
  // Copied before the buffer is released. A failed query has already returned an empty text.
  std::u16string value(text);
  WTSFreeMemory(text);
  return value;
}

// Zeroed memory, so fields that the callers leave unset read as 0 or null. It must come from
// calloc, as freeMemory uses free.
template <typename Record>
Block<Record>* newBlock() {
  return static_cast<Block<Record>*>(std::calloc(1, sizeof(Block<Record>)));
}

BOOL clientInfo(const platform::LoginSession& s, LPWSTR* buffer, DWORD* bytes) {
  auto* block = newBlock<WF_CLIENT_INFOW>();
  if (!block) return FALSE;
  block->record.Name = copyText(block->texts[0], s.clientName);
  unsigned a[4] = {};
  if (std::sscanf(s.clientAddress.c_str(), "%u.%u.%u.%u", &a[0], &a[1], &a[2], &a[3]) == 4) {
    block->record.Address.AddressFamily = WF_CLIENT_ADDRESS_FAMILY_INET;
    for (int i = 0; i < 4; ++i) block->record.Address.Address[2 + i] = static_cast<BYTE>(a[i]);
  }
  *buffer = reinterpret_cast<LPWSTR>(block);
  *bytes = sizeof *block;
  return TRUE;
}

BOOL userInfo(const platform::LoginSession& s, LPWSTR* buffer, DWORD* bytes) {
  auto* block = newBlock<WF_USER_INFOW>();
  if (!block) return FALSE;
  block->record.UserName = copyText(block->texts[0], sessionText(s.id, WTSUserName));
  block->record.DomainName = copyText(block->texts[1], sessionText(s.id, WTSDomainName));
  block->record.ConnectionName = copyText(block->texts[2], s.station);
  *buffer = reinterpret_cast<LPWSTR>(block);
  *bytes = sizeof *block;
  return TRUE;
}

BOOL stationName(const platform::LoginSession& s, LPWSTR* buffer, DWORD* bytes) {
  // The extra zeroed unit is the terminator. It counts in the reported size: a name of 7 units
  // gives 16 bytes.
  auto* text = static_cast<char16_t*>(std::calloc(s.station.size() + 1, 2));
  if (!text) return FALSE;
  std::memcpy(text, s.station.data(), s.station.size() * 2);
  *buffer = reinterpret_cast<LPWSTR>(text);
  *bytes = static_cast<DWORD>((s.station.size() + 1) * 2);
  return TRUE;
}

// Reports zero servers; the one blank entry gives the caller a block to pass to freeMemory.
BOOL enumerateServers(LPWSTR, DWORD, DWORD, WF_SERVER_INFOW** servers, DWORD* count) {
  *servers = static_cast<WF_SERVER_INFOW*>(std::calloc(1, sizeof(WF_SERVER_INFOW)));
  *count = 0;
  return TRUE;
}

// Fits every buffer this module hands out, since all of them come from calloc.
VOID freeMemory(PVOID memory) { std::free(memory); }

// An unknown session gives 0, the same as a session whose protocol is 0.
USHORT activeProtocol(DWORD id) {
  const auto s = session(id);
  return s ? s->protocol : 0;
}

HANDLE openServer(LPWSTR) { return kThisServer; }

BOOL query(HANDLE server, DWORD id, int infoClass, LPWSTR* buffer, DWORD* bytes) {
  // A foreign server handle ends like an unknown session, in FALSE with the outputs untouched. The
  // helpers rely on the checks here and write through both pointers unchecked.
  const auto s = (server == WF_CURRENT_SERVER_HANDLE || server == kThisServer) ? session(id) : std::nullopt;
  if (!s || !buffer || !bytes) return FALSE;
  switch (infoClass) {
    case WFClientInfo:
      return clientInfo(*s, buffer, bytes);
    case WFUserInfo:
      return userInfo(*s, buffer, bytes);
    case WFWinStationName:
      return stationName(*s, buffer, bytes);
    default:
      return FALSE;
  }
}

// The server handle is ignored, and only SessionId is filled in; the other fields stay zero.
BOOL enumerateSessions(HANDLE, DWORD, DWORD, WF_SESSION_INFOW** sessions, DWORD* count) {
  // One snapshot supplies both the allocation size and the entries, so the two agree. The spare
  // entry keeps the request above zero bytes, for which calloc may return null and look like a
  // failure.
  const auto all = platform::loginSessions();
  *sessions = static_cast<WF_SESSION_INFOW*>(std::calloc(all.size() + 1, sizeof(WF_SESSION_INFOW)));
  if (!*sessions) return FALSE;
  for (size_t i = 0; i < all.size(); ++i) (*sessions)[i].SessionId = all[i].id;
  *count = static_cast<DWORD>(all.size());
  return TRUE;
}

}  // namespace

// The casts drop the function types, so the compiler does not check these signatures against what
// callers of the names expect.
MODULE_EXPORTS({0, "WFEnumerateServersW", reinterpret_cast<const void*>(&enumerateServers)},
               {0, "WFFreeMemory", reinterpret_cast<const void*>(&freeMemory)},
               {0, "WFGetActiveProtocol", reinterpret_cast<const void*>(&activeProtocol)},
               {0, "WFOpenServerW", reinterpret_cast<const void*>(&openServer)},
               {0, "WFQuerySessionInformationW", reinterpret_cast<const void*>(&query)},
               {0, "WFEnumerateSessionsW", reinterpret_cast<const void*>(&enumerateSessions)});
