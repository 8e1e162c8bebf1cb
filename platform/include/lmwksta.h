// The workstation's user: who is logged on in the caller's logon session.
#pragma once

#include <lmcons.h>

typedef struct _WKSTA_USER_INFO_1 {
  LPWSTR wkui1_username;
  LPWSTR wkui1_logon_domain;
  LPWSTR wkui1_oth_domains;
  LPWSTR wkui1_logon_server;
} WKSTA_USER_INFO_1, *PWKSTA_USER_INFO_1, *LPWKSTA_USER_INFO_1;

// Level 1 only (else ERROR_INVALID_LEVEL); Reserved must be null. The
// buffer is freed with NetApiBufferFree.
NET_API_STATUS NetWkstaUserGetInfo(LPWSTR reserved, DWORD level, LPBYTE* bufptr);
