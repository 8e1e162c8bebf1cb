// Who the caller is: the account, logon session and domain of the calling
// thread (its own identity when it impersonates, else the process's), the
// user logged on at the workstation, the computer's domain and the SIDs of
// accounts. Each function reports failure through its result and never
// throws.
#pragma once

#include <windows.h>

#include <string>

// The session id and the logon id (the token statistics' AuthenticationId)
// of the thread's token, else the process's. With `duplicate` the token is
// opened for duplication and read through a primary copy of it. True when
// all three were read; the outs are untouched otherwise.
bool getTokenSessionAndLogonId(bool duplicate, DWORD* sessionId, DWORD* logonIdLow, DWORD* logonIdHigh);

// The account name and domain of the thread's token, else the process's,
// by LookupAccountSidW's protocol: sizes in characters with the NUL; with
// null or too small buffers the call fails and sets the sizes needed.
bool getTokenUserAndDomain(WCHAR* user, DWORD* userSize, WCHAR* domain, DWORD* domainSize);

// The user logged on at this workstation and the logon domain; both empty
// and false when Windows reports none.
bool getLoggedOnUserAndDomain(std::u16string& user, std::u16string& domain);

// The domain the computer is a member of; empty in a workgroup or on
// failure.
std::u16string getPrimaryDomainName();

// A NUL-terminated copy of a counted string of `byteLength` bytes, in a
// block the caller frees with LocalFree: 1 when made, 0 when memory ran out.
int copyLsaUnicodeString(LPWSTR* copy, USHORT byteLength, const WCHAR* source);

// The account's SID as "S-1-..." text; empty on failure, with the lookup's
// error in `error` (ERROR_NONE_MAPPED for an unknown account).
std::u16string getAccountSidString(const std::u16string& accountName, DWORD& error);

// Enables or disables one privilege of the token; false when the token does
// not hold it.
bool enablePrivilege(HANDLE token, const std::u16string& privilegeName, bool enable);

// Enables the privilege in the process's own token; false when the process
// does not hold it. It stays enabled.
bool enableProcessPrivilege(const std::u16string& privilegeName);
