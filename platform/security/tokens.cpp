// Access tokens and impersonation. A token is a handle-table object that
// carries an identity; a thread's impersonation is the thread's own.
#include <platform/handles.h>
#include <platform/identity.h>
#include <platform/sessions.h>

#include <errhandlingapi.h>
#include <handleapi.h>
#include <processthreadsapi_token.h>
#include <securitybaseapi.h>
#include <winerror.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "../process/process_query.h"
#include "security_internal.h"

namespace platform {
namespace {

thread_local std::optional<Identity> t_identity;

std::atomic<uint64_t> g_nextTokenId{0x100000};

struct Token : KernelObject {
  Token(const Identity& identity, TOKEN_TYPE type, SECURITY_IMPERSONATION_LEVEL level, DWORD access)
      : identity(identity), type(type), level(level), access(access), tokenId(g_nextTokenId++) {}
  Identity identity;
  TOKEN_TYPE type;
  SECURITY_IMPERSONATION_LEVEL level;
  DWORD access;
  uint64_t tokenId;
};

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
  size_t needed = headerSize;
  for (const auto& entry : sids) needed += entry.first.length();
  *returnLength = static_cast<DWORD>(needed);
  if (!buffer || length < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::memset(buffer, 0, needed);
  setCount(buffer, static_cast<DWORD>(sids.size()));
  auto* next = static_cast<BYTE*>(buffer) + headerSize;
  SID_AND_ATTRIBUTES* list = entries(buffer);
  for (size_t i = 0; i < sids.size(); ++i) {
    sids[i].first.writeTo(next);
    list[i].Sid = next;
    list[i].Attributes = sids[i].second;
    next += sids[i].first.length();
  }
  return TRUE;
}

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
  identity.logonId = logonIdFor(uid, identity.sessionId);
  return identity;
}

Identity anonymousIdentity() {
  Identity identity;
  identity.uid = static_cast<uint32_t>(-1);
  identity.logonId = 0x3e6;  // the anonymous logon session
  identity.anonymous = true;
  return identity;
}

std::optional<Identity> threadIdentity() { return t_identity; }
Identity effectiveIdentity() { return t_identity ? *t_identity : processIdentity(); }
void impersonate(const Identity& identity) { t_identity = identity; }
void revertToProcessIdentity() { t_identity.reset(); }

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
  if (!phNewToken || ImpersonationLevel < SecurityAnonymous || ImpersonationLevel > SecurityDelegation ||
      (TokenType != TokenPrimary && TokenType != TokenImpersonation))
    return platform::fail(ERROR_INVALID_PARAMETER);
  auto token = platform::tokenWith(hExistingToken, TOKEN_DUPLICATE);
  if (!token) return FALSE;
  // A copy cannot carry more of the user's power than the original allows.
  if (token->type == TokenImpersonation && ImpersonationLevel > token->level)
    return platform::fail(ERROR_BAD_IMPERSONATION_LEVEL);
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
  DWORD needed = TOKEN_QUERY | (token->type == TokenPrimary ? TOKEN_DUPLICATE : TOKEN_IMPERSONATE);
  if ((token->access & needed) != needed) return platform::fail(ERROR_ACCESS_DENIED);
  if (token->type == TokenImpersonation && token->level < SecurityImpersonation)
    return platform::fail(ERROR_BAD_IMPERSONATION_LEVEL);
  platform::impersonate(token->identity);
  return TRUE;
}

BOOL SetThreadToken(PHANDLE Thread, HANDLE Token) {
  if (Thread && *Thread != platform::kCurrentThread) return platform::fail(ERROR_INVALID_HANDLE);
  if (!Token) {
    platform::revertToProcessIdentity();
    return TRUE;
  }
  auto token = platform::tokenWith(Token, TOKEN_IMPERSONATE);
  if (!token) return FALSE;
  if (token->type != TokenImpersonation) return platform::fail(ERROR_BAD_TOKEN_TYPE);
  if (token->level < SecurityImpersonation) return platform::fail(ERROR_BAD_IMPERSONATION_LEVEL);
  platform::impersonate(token->identity);
  return TRUE;
}

BOOL RevertToSelf() {
  platform::revertToProcessIdentity();
  return TRUE;
}

BOOL ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId) {
  if (!pSessionId) return platform::fail(ERROR_INVALID_PARAMETER);
  const auto uid = effectiveUidOfProcess(dwProcessId);
  if (!uid) return platform::fail(ERROR_INVALID_PARAMETER);
  *pSessionId = platform::sessionIdForUid(*uid);
  return TRUE;
}
