/*
 * Answers identity questions from Windows tokens, the workstation service, the local security
 * policy and the account database, and switches token privileges. The two token queries start from
 * openCallerToken, which chooses between the thread's and the process's token. Answers of unknown
 * size are fetched in two calls, the first only for the size. Blocks that Windows allocates go to
 * an owner with the matching free function, and results are copied out before that owner lets go.
 */
#include "common/account_helpers.h"

#include "common/scoped_handle.h"

#include <lmapibuf.h>
#include <lmwksta.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

namespace {

// The calling thread's token (opened as the process, so that an
// impersonating thread may read its own), else the process's when the thread
// has none. Invalid on any other failure.
ScopedHandle openCallerToken(DWORD access) {
  ScopedHandle token;
  if (OpenThreadToken(GetCurrentThread(), access, TRUE, token.receive())) return token;
  // Only a thread without a token falls back to the process. Any other error, such as denied
  // access, must not pass the process's identity off as the thread's.
  if (GetLastError() != ERROR_NO_TOKEN) return ScopedHandle();
  if (!OpenProcessToken(GetCurrentProcess(), access, token.receive())) return ScopedHandle();
  return token;
}

// Each Windows allocator has its own release call, so there is one deleter per source; freeing a
// block with another's call would corrupt memory.
struct LocalDeleter {
  void operator()(void* block) const { LocalFree(block); }
};
struct LsaDeleter {
  void operator()(void* block) const { LsaFreeMemory(block); }
};
struct NetApiDeleter {
  void operator()(void* block) const { NetApiBufferFree(block); }
};

}  // namespace

bool getTokenSessionAndLogonId(bool duplicate, DWORD* sessionId, DWORD* logonIdLow, DWORD* logonIdHigh) {
  // The duplicating path does not ask for TOKEN_QUERY here; that right is requested on the primary
  // copy, which is the token read below.
  ScopedHandle token = openCallerToken(duplicate ? TOKEN_DUPLICATE | TOKEN_IMPERSONATE : TOKEN_QUERY);
  if (!token.valid()) return false;
  if (duplicate) {
    ScopedHandle primary;
    if (!DuplicateTokenEx(token.get(), TOKEN_QUERY, nullptr, SecurityImpersonation, TokenPrimary, primary.receive()))
      return false;
    token = std::move(primary);
  }
  // Both answers land in locals first, so a failing second query cannot leave the caller with half
  // a result. Each out pointer may be null.
  DWORD session = 0, size = 0;
  TOKEN_STATISTICS statistics{};
  if (!GetTokenInformation(token.get(), TokenSessionId, &session, sizeof session, &size) ||
      !GetTokenInformation(token.get(), TokenStatistics, &statistics, sizeof statistics, &size))
    return false;
  if (sessionId) *sessionId = session;
  if (logonIdLow) *logonIdLow = statistics.AuthenticationId.LowPart;
  if (logonIdHigh) *logonIdHigh = static_cast<DWORD>(statistics.AuthenticationId.HighPart);
  return true;
}

bool getTokenUserAndDomain(WCHAR* user, DWORD* userSize, WCHAR* domain, DWORD* domainSize) {
  ScopedHandle token = openCallerToken(TOKEN_QUERY);
  if (!token.valid()) return false;
  DWORD needed = 0;
  // This call is meant to fail and report the size. A size still at 0 means that the query itself
  // went wrong.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  if (needed == 0) return false;
  // The SID that TOKEN_USER points to lies inside this same block, so the block must live until
  // the lookup is done.
  std::vector<BYTE> block(needed);
  if (!GetTokenInformation(token.get(), TokenUser, block.data(), needed, &needed)) return false;
  SID_NAME_USE use;
  return LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(block.data())->User.Sid, user, userSize, domain,
                           domainSize, &use) != FALSE;
}

bool getLoggedOnUserAndDomain(std::u16string& user, std::u16string& domain) {
  user.clear();
  domain.clear();
  LPBYTE buffer = nullptr;
  if (NetWkstaUserGetInfo(nullptr, 1, &buffer) != NERR_Success) return false;
  const std::unique_ptr<BYTE, NetApiDeleter> owned(buffer);
  const auto* record = reinterpret_cast<const WKSTA_USER_INFO_1*>(buffer);
  if (!record) return false;
  // A null field leaves its string empty, and the call still counts as a success.
  if (record->wkui1_username) user = record->wkui1_username;
  if (record->wkui1_logon_domain) domain = record->wkui1_logon_domain;
  return true;
}

std::u16string getPrimaryDomainName() {
  LSA_OBJECT_ATTRIBUTES attributes{};
  LSA_HANDLE policy = nullptr;
  // Generic read with the right to view local information.
  if (LsaOpenPolicy(nullptr, &attributes, 0x80000001, &policy) != STATUS_SUCCESS) return {};
  PVOID buffer = nullptr;
  const NTSTATUS status = LsaQueryInformationPolicy(policy, PolicyPrimaryDomainInformation, &buffer);
  // The policy handle is closed before the status is looked at, so both outcomes release it. The
  // buffer is separate memory and stays valid.
  LsaClose(policy);
  if (status != STATUS_SUCCESS || !buffer) return {};
  const std::unique_ptr<void, LsaDeleter> owned(buffer);
  const auto* info = static_cast<const POLICY_PRIMARY_DOMAIN_INFO*>(buffer);
  if (!info->Sid) return {};  // a workgroup has no domain SID
  LPWSTR copy = nullptr;
  // An LSA string is counted in bytes and need not end in a NUL, so it is copied to a terminated
  // block first.
  if (!copyLsaUnicodeString(&copy, info->Name.Length, info->Name.Buffer)) return {};
  const std::unique_ptr<WCHAR, LocalDeleter> ownedCopy(copy);
  return copy;
}

int copyLsaUnicodeString(LPWSTR* copy, USHORT byteLength, const WCHAR* source) {
  // 10 bytes make 5 characters and a block of 6; an odd last byte is dropped. LPTR zeroes the
  // block, which supplies the terminator and makes a null source read as zeros.
  const size_t characters = byteLength / sizeof(WCHAR);
  auto* block = static_cast<WCHAR*>(LocalAlloc(LPTR, (characters + 1) * sizeof(WCHAR)));
  if (!block) return 0;
  for (size_t i = 0; source && i < characters; ++i) block[i] = source[i];
  *copy = block;
  return 1;
}

std::u16string getAccountSidString(const std::u16string& accountName, DWORD& error) {
  DWORD sidSize = 0, domainSize = 0;
  SID_NAME_USE use;
  // With null buffers the expected outcome is ERROR_INSUFFICIENT_BUFFER together with both sizes;
  // an unknown account ends here with its own error.
  if (LookupAccountNameW(nullptr, accountName.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    error = GetLastError();
    return {};
  }
  std::vector<BYTE> sid(sidSize);
  // The domain is not used afterwards, but the lookup needs room for it to succeed.
  std::vector<WCHAR> domain(domainSize);
  if (!LookupAccountNameW(nullptr, accountName.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use)) {
    error = GetLastError();
    return {};
  }
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid.data(), &text)) {
    error = GetLastError();
    return {};
  }
  // The returned string is built from the text before this owner frees it. On success `error`
  // keeps whatever value the caller gave it.
  const std::unique_ptr<WCHAR, LocalDeleter> owned(text);
  return text;
}

bool enablePrivilege(HANDLE token, const std::u16string& privilegeName, bool enable) {
  TOKEN_PRIVILEGES state{};
  if (!LookupPrivilegeValueW(nullptr, privilegeName.c_str(), &state.Privileges[0].Luid)) return false;
  state.PrivilegeCount = 1;
  state.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  if (!AdjustTokenPrivileges(token, FALSE, &state, sizeof state, nullptr, nullptr)) return false;
  // AdjustTokenPrivileges also returns success when the token lacks the privilege; only the last
  // error tells. No other call may come between the two.
  return GetLastError() != ERROR_NOT_ALL_ASSIGNED;
}

bool enableProcessPrivilege(const std::u16string& privilegeName) {
  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.receive())) return false;
  return enablePrivilege(token.get(), privilegeName, true);
}
