// The account lookups of winbase.h: names and domains of SIDs and back.
#pragma once

#include <winnt.h>

// Sizes are in characters including the NUL; a buffer that is too small
// fails with ERROR_INSUFFICIENT_BUFFER and both sizes set to what is needed.
// An unknown SID or name fails with ERROR_NONE_MAPPED.
BOOL LookupAccountSidW(LPCWSTR lpSystemName, PSID Sid, LPWSTR Name, LPDWORD cchName, LPWSTR ReferencedDomainName,
                       LPDWORD cchReferencedDomainName, PSID_NAME_USE peUse);
// cbSid is in bytes.
BOOL LookupAccountNameW(LPCWSTR lpSystemName, LPCWSTR lpAccountName, PSID Sid, LPDWORD cbSid,
                        LPWSTR ReferencedDomainName, LPDWORD cchReferencedDomainName, PSID_NAME_USE peUse);

// The LUID of a privilege named by its Se...Privilege text (without regard
// to case); ERROR_NO_SUCH_PRIVILEGE for any other name.
BOOL LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid);

// The name of the user the calling thread acts for (its impersonated user,
// else the process's). *pcbBuffer is in characters: on entry the buffer's
// size, on success the characters written with the NUL; a buffer that is too
// small fails with ERROR_INSUFFICIENT_BUFFER and *pcbBuffer set to the size
// needed.
BOOL GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer);
