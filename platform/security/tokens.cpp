// Access tokens and impersonation. A token is a handle-table object that
// carries an identity; a thread's impersonation is the thread's own.
#include <platform/handles.h>
#include <platform/identity.h>
#include <platform/sessions.h>

#include <errhandlingapi.h>
#include <handleapi.h>
#include <processthreadsapi_token.h>
#include <securitybaseapi.h>
#include <platform/text.h>
#include <winbase_accounts.h>
#include <winerror.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "../process/process_query.h"
#include "security_internal.h"

namespace platform {
namespace {

// Models Windows access tokens on top of Linux user ids. A token is a handle-table object that
// holds an identity, an access mask and privileges; the opening calls build one through
// insertToken, and later calls fetch it through tokenWith or lookupHandleAs. Impersonating copies
// the token's identity into this thread-local slot, so it stays in force after the token handle is
// closed. An empty slot means the thread acts as the process, and effectiveIdentity makes that
// choice for access checks.
thread_local std::optional<Identity> t_identity;

// Atomic because threads can create tokens at the same time; a duplicated token also takes a new
// number.
std::atomic<uint64_t> g_nextTokenId{0x100000};

// The privileges a token can hold, by their Windows LUIDs.
struct Privilege {
  const char16_t* name;
  DWORD luid;
};
constexpr Privilege kPrivileges[] = {
    {u"SeTcbPrivilege", 7},           {u"SeSecurityPrivilege", 8},  {u"SeTakeOwnershipPrivilege", 9},
    {u"SeLoadDriverPrivilege", 10},   {u"SeSystemtimePrivilege", 12}, {u"SeBackupPrivilege", 17},
    {u"SeRestorePrivilege", 18},      {u"SeShutdownPrivilege", 19}, {u"SeDebugPrivilege", 20},
    {u"SeChangeNotifyPrivilege", 23}, {u"SeImpersonatePrivilege", 29}, {u"SeCreateGlobalPrivilege", 30},
};
constexpr DWORD kChangeNotifyLuid = 23;

// What a login gives: administrators hold every privilege, enabled only
// where Windows enables it by default; other users bypass traverse checking
// only.
std::map<DWORD, DWORD> privilegesOf(const Identity& identity) {
  std::map<DWORD, DWORD> held;
  const DWORD enabledByDefault = SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT;
  // A privilege held with attributes 0 can be enabled later by AdjustTokenPrivileges, while an
  // absent one cannot. The anonymous test comes first because that identity's uid is a marker, not
  // a user to look up.
  if (!identity.anonymous && isAdministrator(identity.uid))
    for (const auto& privilege : kPrivileges) held[privilege.luid] = 0;
  // Must follow the loop, which puts 0 under the same LUID for administrators; in this order entry
  // 23 ends up as 3, enabled and enabled by default.
  held[kChangeNotifyLuid] = enabledByDefault;
  return held;
}

// Identity, type, level and access mask are set at construction and then only read here, so calls
// use them without locking. Privileges change later and are guarded by the mutex.
struct Token : KernelObject {
  Token(const Identity& identity, TOKEN_TYPE type, SECURITY_IMPERSONATION_LEVEL level, DWORD access)
      : identity(identity), type(type), level(level), access(access), tokenId(g_nextTokenId++),
        privileges(privilegesOf(identity)) {}
  Identity identity;
  TOKEN_TYPE type;
  SECURITY_IMPERSONATION_LEVEL level;
  DWORD access;
  uint64_t tokenId;
  std::mutex mutex;
  std::map<DWORD, DWORD> privileges;  // held ones: LUID -> SE_PRIVILEGE_* attributes
};

// Generic rights are widened to token rights first, then the final mask drops the generic bits and
// whatever else is not a token right. GENERIC_READ thus becomes TOKEN_READ.
DWORD mapTokenAccess(DWORD access) {
  if (access & (MAXIMUM_ALLOWED | GENERIC_ALL)) access |= TOKEN_ALL_ACCESS;
  if (access & GENERIC_READ) access |= TOKEN_READ;
  if (access & GENERIC_WRITE) access |= STANDARD_RIGHTS_WRITE | TOKEN_ADJUST_PRIVILEGES | TOKEN_ADJUST_GROUPS | TOKEN_ADJUST_DEFAULT;
  if (access & GENERIC_EXECUTE) access |= STANDARD_RIGHTS_EXECUTE | TOKEN_IMPERSONATE;
  return access & TOKEN_ALL_ACCESS;
}

HANDLE insertToken(const Identity& identity, TOKEN_TYPE type, SECURITY_IMPERSONATION_LEVEL level, DWORD access) {
  return insertHandle(std::make_shared<Token>(identity, type, level, mapTokenAccess(access)));
}

// Every requested bit must have been granted: asking for TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY
// (0x28) on a handle opened with 0x20 alone gives ERROR_ACCESS_DENIED. When the lookup itself
// fails, no error is set here.
std::shared_ptr<Token> tokenWith(HANDLE handle, DWORD access) {
  auto token = lookupHandleAs<Token>(handle);
  if (!token) return nullptr;
  if ((token->access & access) != access) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return token;
}

bool fail(DWORD error) {
  SetLastError(error);
  return false;
}

LUID toLuid(uint64_t value) { return LUID{static_cast<DWORD>(value), static_cast<LONG>(value >> 32)}; }

HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

// Fills a buffer with a header of `headerSize` bytes followed by the SIDs,
// pointing each SID_AND_ATTRIBUTES at its copy; the size protocol answers
// ERROR_INSUFFICIENT_BUFFER with the size needed.
BOOL writeSidList(const std::vector<std::pair<Sid, DWORD>>& sids, size_t headerSize, SID_AND_ATTRIBUTES* (*entries)(void*),
                  void (*setCount)(void*, DWORD), LPVOID buffer, DWORD length, PDWORD returnLength) {
  // The header already includes the SID_AND_ATTRIBUTES array, and the SIDs are packed behind it.
  // For an anonymous token's two groups in a 64-bit build that is 8 + 2 * 16 = 40 bytes of header
  // plus two SIDs of 12 bytes, 64 in all.
  size_t needed = headerSize;
  for (const auto& entry : sids) needed += entry.first.length();
  *returnLength = static_cast<DWORD>(needed);
  if (!buffer || length < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::memset(buffer, 0, needed);
  setCount(buffer, static_cast<DWORD>(sids.size()));
  auto* next = static_cast<BYTE*>(buffer) + headerSize;
  SID_AND_ATTRIBUTES* list = entries(buffer);
  // The write position moves by each SID's own length because SIDs vary in size. The stored
  // pointers refer into the caller's buffer, so a byte copy of it elsewhere still points at the
  // original.
  for (size_t i = 0; i < sids.size(); ++i) {
    sids[i].first.writeTo(next);
    list[i].Sid = next;
    list[i].Attributes = sids[i].second;
    next += sids[i].first.length();
  }
  return TRUE;
}

// Follows the size protocol of writeSidList for values without pointers: the size is reported even
// on failure, so a null buffer serves as a size query. T must be trivially copyable.
template <typename T>
BOOL writeFixed(const T& value, LPVOID buffer, DWORD length, PDWORD returnLength) {
  *returnLength = sizeof(T);
  if (!buffer || length < sizeof(T)) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, &value, sizeof(T));
  return TRUE;
}

}  // namespace

Identity processIdentity() { return identityOfUser(static_cast<uint32_t>(geteuid())); }

Identity identityOfUser(uint32_t uid) {
  Identity identity;
  identity.uid = uid;
  identity.sessionId = sessionIdForUid(uid);
  // Needs the session found just above, since the logon id is derived from both it and the uid.
  identity.logonId = logonIdFor(uid, identity.sessionId);
  return identity;
}

Identity anonymousIdentity() {
  Identity identity;
  // Wraps to 0xFFFFFFFF, which keeps this identity from passing as uid 0 in the root checks; code
  // that needs a SID or groups tests the anonymous flag before using the uid.
  identity.uid = static_cast<uint32_t>(-1);
  identity.logonId = 0x3e6;  // the anonymous logon session
  identity.anonymous = true;
  return identity;
}

std::optional<Identity> threadIdentity() { return t_identity; }
Identity effectiveIdentity() { return t_identity ? *t_identity : processIdentity(); }
void impersonate(const Identity& identity) { t_identity = identity; }
void revertToProcessIdentity() { t_identity.reset(); }

// Saves whatever the thread had, including nothing, so nested scopes unwind in order and the
// outermost one restores the state from before. Construct and destroy on the same thread, as the
// slot is per thread.
ScopedImpersonation::ScopedImpersonation(const Identity& identity) : previous_(t_identity) { t_identity = identity; }
ScopedImpersonation::~ScopedImpersonation() { t_identity = previous_; }

HANDLE createToken(const Identity& identity, TOKEN_TYPE type, SECURITY_IMPERSONATION_LEVEL level) {
  return insertToken(identity, type, level, TOKEN_ALL_ACCESS);
}

std::optional<Identity> tokenIdentity(HANDLE token) {
  auto object = lookupHandleAs<Token>(token);
  if (!object) return std::nullopt;
  return object->identity;
}

Sid userSidOf(const Identity& identity) {
  return identity.anonymous ? wellknown::anonymousLogon() : sidForUid(identity.uid);
}

// Anonymous returns early, so it belongs to Everyone but not to Authenticated Users or Users.
// GetTokenInformation uses this list both for TokenGroups and for the count in TokenStatistics,
// which keeps the two in agreement.
std::vector<Sid> groupSidsOf(const Identity& identity) {
  std::vector<Sid> groups{wellknown::everyone()};
  if (identity.anonymous) {
    groups.push_back(wellknown::anonymousLogon());
    return groups;
  }
  groups.push_back(wellknown::authenticatedUsers());
  groups.push_back(wellknown::users());
  if (isAdministrator(identity.uid)) groups.push_back(wellknown::administrators());
  for (auto& sid : linuxGroupSids(identity.uid)) groups.push_back(std::move(sid));
  return groups;
}

}  // namespace platform

namespace {

// A process acts for its effective user, as /proc/<pid>/status tells it;
// nothing when the process does not exist.
std::optional<uint32_t> effectiveUidOfProcess(DWORD pid) {
  std::ifstream in(std::filesystem::path("/proc") / std::to_string(pid) / "status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    unsigned long real = 0, effective = 0;
    // The line lists the real uid, then the effective one: "Uid: 1000 0 0 0" gives 0, as for a
    // set-uid root program. The blank in the format also matches the tabs in the file. A missing
    // file skips the loop and ends as nullopt.
    if (std::sscanf(line.c_str(), "Uid: %lu %lu", &real, &effective) != 2) break;
    return static_cast<uint32_t>(effective);
  }
  return std::nullopt;
}

}  // namespace

HANDLE GetCurrentProcess() { return platform::kCurrentProcess; }
HANDLE GetCurrentThread() { return platform::kCurrentThread; }

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
  if (!TokenHandle) return platform::fail(ERROR_INVALID_PARAMETER);
  // The process's own identity is used here even while the thread impersonates, and the owner
  // check below is skipped.
  if (ProcessHandle == platform::kCurrentProcess) {
    *TokenHandle =
        platform::insertToken(platform::processIdentity(), TokenPrimary, SecurityImpersonation, DesiredAccess);
    return TRUE;
  }
  const DWORD pid = platform::queryableProcessId(ProcessHandle);
  if (pid == 0) return FALSE;
  const auto uid = effectiveUidOfProcess(pid);
  if (!uid) return platform::fail(ERROR_ACCESS_DENIED);  // the process has ended
  // A process token is its owner's and the local system account's to open.
  const uint32_t caller = platform::effectiveIdentity().uid;
  // The check uses the thread's effective identity, so impersonation narrows it: a root process
  // acting as uid 1000 passes for processes of uid 1000 but not for those of 1001.
  if (caller != 0 && caller != *uid) return platform::fail(ERROR_ACCESS_DENIED);
  *TokenHandle = platform::insertToken(platform::identityOfUser(*uid), TokenPrimary, SecurityImpersonation,
                                       DesiredAccess);
  return TRUE;
}

BOOL OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL /*OpenAsSelf*/, PHANDLE TokenHandle) {
  // OpenAsSelf only changes whose rights open the token; the stand-in
  // grants a thread its own token either way.
  if (!TokenHandle) return platform::fail(ERROR_INVALID_PARAMETER);
  if (ThreadHandle != platform::kCurrentThread) return platform::fail(ERROR_INVALID_HANDLE);
  auto identity = platform::threadIdentity();
  if (!identity) return platform::fail(ERROR_NO_TOKEN);
  *TokenHandle = platform::insertToken(*identity, TokenImpersonation, SecurityImpersonation, DesiredAccess);
  return TRUE;
}

BOOL DuplicateTokenEx(HANDLE hExistingToken, DWORD dwDesiredAccess, LPSECURITY_ATTRIBUTES /*lpTokenAttributes*/,
                      SECURITY_IMPERSONATION_LEVEL ImpersonationLevel, TOKEN_TYPE TokenType, PHANDLE phNewToken) {
  // The range test relies on the numeric order of the levels, from SecurityAnonymous (0) to
  // SecurityDelegation (3). The limit below uses the same order: an impersonation token at level 1
  // cannot yield one at level 2, while a primary token can yield any valid level.
  if (!phNewToken || ImpersonationLevel < SecurityAnonymous || ImpersonationLevel > SecurityDelegation ||
      (TokenType != TokenPrimary && TokenType != TokenImpersonation))
    return platform::fail(ERROR_INVALID_PARAMETER);
  auto token = platform::tokenWith(hExistingToken, TOKEN_DUPLICATE);
  if (!token) return FALSE;
  // A copy cannot carry more of the user's power than the original allows.
  if (token->type == TokenImpersonation && ImpersonationLevel > token->level)
    return platform::fail(ERROR_BAD_IMPERSONATION_LEVEL);
  // Zero asks for the rights of the source handle; mapTokenAccess leaves that mask unchanged,
  // since it holds no generic bits.
  DWORD access = dwDesiredAccess ? dwDesiredAccess : token->access;
  *phNewToken = platform::insertToken(token->identity, TokenType, ImpersonationLevel, access);
  return TRUE;
}

BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass, LPVOID TokenInformation,
                         DWORD TokenInformationLength, PDWORD ReturnLength) {
  if (!ReturnLength) return platform::fail(ERROR_NOACCESS);
  auto token = platform::tokenWith(TokenHandle, TOKEN_QUERY);
  if (!token) return FALSE;
  const platform::Identity& identity = token->identity;
  switch (TokenInformationClass) {
    case TokenUser:
      return platform::writeSidList(
          {{platform::userSidOf(identity), 0}}, sizeof(TOKEN_USER),
          [](void* b) { return &static_cast<TOKEN_USER*>(b)->User; }, [](void*, DWORD) {}, TokenInformation,
          TokenInformationLength, ReturnLength);
    case TokenGroups: {
      std::vector<std::pair<platform::Sid, DWORD>> groups;
      for (auto& sid : platform::groupSidsOf(identity))
        groups.emplace_back(std::move(sid), SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED);
      size_t header = offsetof(TOKEN_GROUPS, Groups) + groups.size() * sizeof(SID_AND_ATTRIBUTES);
      return platform::writeSidList(
          groups, header, [](void* b) { return static_cast<TOKEN_GROUPS*>(b)->Groups; },
          [](void* b, DWORD n) { static_cast<TOKEN_GROUPS*>(b)->GroupCount = n; }, TokenInformation,
          TokenInformationLength, ReturnLength);
    }
    case TokenType:
      return platform::writeFixed(token->type, TokenInformation, TokenInformationLength, ReturnLength);
    case TokenSessionId:
      return platform::writeFixed(static_cast<DWORD>(identity.sessionId), TokenInformation, TokenInformationLength,
                                  ReturnLength);
    case TokenStatistics: {
      TOKEN_STATISTICS statistics{};
      statistics.TokenId = platform::toLuid(token->tokenId);
      statistics.AuthenticationId = platform::toLuid(identity.logonId);
      statistics.ExpirationTime.QuadPart = 0x7FFFFFFFFFFFFFFFll;
      statistics.TokenType = token->type;
      statistics.ImpersonationLevel = token->level;
      statistics.GroupCount = static_cast<DWORD>(platform::groupSidsOf(identity).size());
      statistics.ModifiedId = statistics.TokenId;
      return platform::writeFixed(statistics, TokenInformation, TokenInformationLength, ReturnLength);
    }
    default:
      return platform::fail(ERROR_INVALID_PARAMETER);
  }
}

BOOL ImpersonateLoggedOnUser(HANDLE hToken) {
  auto token = platform::lookupHandleAs<platform::Token>(hToken);
  if (!token) return FALSE;
  // The right needed depends on the token's type, which is why the lookup comes first without an
  // access test: a primary token needs TOKEN_DUPLICATE, an impersonation token TOKEN_IMPERSONATE,
  // both with TOKEN_QUERY.
  DWORD needed = TOKEN_QUERY | (token->type == TokenPrimary ? TOKEN_DUPLICATE : TOKEN_IMPERSONATE);
  if ((token->access & needed) != needed) return platform::fail(ERROR_ACCESS_DENIED);
  if (token->type == TokenImpersonation && token->level < SecurityImpersonation)
    return platform::fail(ERROR_BAD_IMPERSONATION_LEVEL);
  platform::impersonate(token->identity);
  return TRUE;
}

BOOL SetThreadToken(PHANDLE Thread, HANDLE Token) {
  // A null Thread means the calling thread. The impersonation slot is thread-local, so another
  // thread's cannot be reached from here.
  if (Thread && *Thread != platform::kCurrentThread) return platform::fail(ERROR_INVALID_HANDLE);
  if (!Token) {
    platform::revertToProcessIdentity();
    return TRUE;
  }
  auto token = platform::tokenWith(Token, TOKEN_IMPERSONATE);
  if (!token) return FALSE;
  // Unlike ImpersonateLoggedOnUser, a primary token is refused; DuplicateTokenEx can make an
  // impersonation token from it first.
  if (token->type != TokenImpersonation) return platform::fail(ERROR_BAD_TOKEN_TYPE);
  if (token->level < SecurityImpersonation) return platform::fail(ERROR_BAD_IMPERSONATION_LEVEL);
  platform::impersonate(token->identity);
  return TRUE;
}

BOOL RevertToSelf() {
  platform::revertToProcessIdentity();
  return TRUE;
}

// The session comes from the process's effective uid, not from the process itself, and no rights
// to the process are asked for.
BOOL ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId) {
  if (!pSessionId) return platform::fail(ERROR_INVALID_PARAMETER);
  const auto uid = effectiveUidOfProcess(dwProcessId);
  if (!uid) return platform::fail(ERROR_INVALID_PARAMETER);
  *pSessionId = platform::sessionIdForUid(*uid);
  return TRUE;
}

BOOL LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid) {
  if (lpSystemName && *lpSystemName) return platform::fail(RPC_S_SERVER_UNAVAILABLE);  // no remote systems
  if (!lpName || !lpLuid) return platform::fail(ERROR_INVALID_PARAMETER);
  for (const auto& privilege : platform::kPrivileges)
    if (platform::equalsNoCase(lpName, privilege.name)) {
      *lpLuid = LUID{privilege.luid, 0};
      return TRUE;
    }
  return platform::fail(ERROR_NO_SUCH_PRIVILEGE);
}

BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                           DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength) {
  if (!DisableAllPrivileges && !NewState) return platform::fail(ERROR_INVALID_PARAMETER);
  // Handing back the old state reveals privileges, so it needs TOKEN_QUERY as well.
  auto token = platform::tokenWith(TokenHandle, TOKEN_ADJUST_PRIVILEGES | (PreviousState ? TOKEN_QUERY : 0));
  if (!token) return FALSE;
  std::lock_guard lock(token->mutex);
  // The changes, worked out before any is made: a PreviousState buffer that
  // is too small leaves the token as it was.
  std::map<DWORD, DWORD> changed;  // LUID -> the new attributes
  bool allAssigned = true;
  if (DisableAllPrivileges) {
    for (const auto& [luid, attributes] : token->privileges)
      if (attributes & SE_PRIVILEGE_ENABLED) changed[luid] = attributes & ~static_cast<DWORD>(SE_PRIVILEGE_ENABLED);
  } else {
    for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& wanted = NewState->Privileges[i];
      auto held = token->privileges.find(wanted.Luid.LowPart);
      if (wanted.Luid.HighPart != 0 || held == token->privileges.end()) {
        allAssigned = false;
        continue;
      }
      // A LUID can appear twice in NewState, so a pending change counts as the current state.
      // Enabling and then disabling LUID 20, held with 0, records 2 and then erases it, leaving no
      // change.
      const DWORD current = changed.count(held->first) ? changed[held->first] : held->second;
      const DWORD next = (wanted.Attributes & SE_PRIVILEGE_ENABLED) ? current | SE_PRIVILEGE_ENABLED
                                                                    : current & ~static_cast<DWORD>(SE_PRIVILEGE_ENABLED);
      if (next != held->second) changed[held->first] = next;
      else changed.erase(held->first);
    }
  }
  if (PreviousState) {
    // Room for one entry is demanded even with no changes, matching the structure's declared
    // one-element array; two changes need 4 + 2 * 12 = 28 bytes.
    const DWORD needed = static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) +
                                            std::max<size_t>(changed.size(), 1) * sizeof(LUID_AND_ATTRIBUTES));
    if (ReturnLength) *ReturnLength = needed;
    if (BufferLength < needed) return platform::fail(ERROR_INSUFFICIENT_BUFFER);
    PreviousState->PrivilegeCount = 0;
    // Must run before the changes are applied, as it stores the attributes still in the token;
    // passing the result back as NewState restores them.
    for (const auto& [luid, attributes] : changed)
      PreviousState->Privileges[PreviousState->PrivilegeCount++] = {LUID{luid, 0}, token->privileges[luid]};
  }
  for (const auto& [luid, attributes] : changed) token->privileges[luid] = attributes;
  // The call returns TRUE even if some LUIDs were not held, and those that were held are still
  // changed; callers must read the last error to tell the cases apart.
  SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}
