/*
 * Finds the account and the computer to name in a print job. The account is read from an access
 * token, so the answer depends on the thread that calls. On failure the user comes back empty and
 * the computer as "localhost".
 */
#include "submitter.h"

#include <handleapi.h>
#include <processthreadsapi_token.h>
#include <securitybaseapi.h>
#include <winbase.h>
#include <winbase_accounts.h>
#include <winnt.h>

#include <vector>

namespace tcpmon {

std::u16string submittingUser() {
  HANDLE token = nullptr;
  // A thread that impersonates nobody has no token, so the process token answers instead. TRUE has
  // the thread token opened with the process's rights, not the impersonated user's.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size ? size : 1);
  std::u16string name;
  if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    WCHAR account[257] = {}, domain[257] = {};
    DWORD accountLength = 257, domainLength = 257;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, user->User.Sid, account, &accountLength, domain, &domainLength, &use))
      name.assign(account, accountLength);
  }
  CloseHandle(token);
  return name;
}

std::u16string computerName() {
  WCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return u"localhost";
  return std::u16string(name, size);
}

}  // namespace tcpmon
