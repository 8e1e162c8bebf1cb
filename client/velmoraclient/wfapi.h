// The calls and records of the second remote-session library (WFAPI.dll)
// that the tray client uses, as the library's interface gives them. The
// library is an outside one, present only on servers that run its remote
// sessions; the tray client binds it by name at run time.
#pragma once

#include <windows.h>

#define WF_CURRENT_SERVER_HANDLE (static_cast<HANDLE>(nullptr))
#define WF_CURRENT_SESSION (static_cast<DWORD>(-1))

// Information classes.
#define WFWinStationName 6
#define WFClientInfo 23
#define WFUserInfo 24

// Address families of a client address.
#define WF_CLIENT_ADDRESS_FAMILY_INET 2
#define WF_CLIENT_ADDRESS_FAMILY_IPX 6

typedef struct _WF_CLIENT_ADDRESS {
  DWORD AddressFamily;
  BYTE Address[20];  // AF_INET: the address's bytes from index 2
} WF_CLIENT_ADDRESS;

typedef struct _WF_CLIENT_INFOW {
  LPWSTR Name;
  LPWSTR Directory;
  ULONG BuildNumber;
  ULONG ProductID;
  ULONG HardwareID;
  WF_CLIENT_ADDRESS Address;
} WF_CLIENT_INFOW;

typedef struct _WF_USER_INFOW {
  LPWSTR UserName;
  LPWSTR DomainName;
  LPWSTR ConnectionName;
} WF_USER_INFOW;

typedef struct _WF_SERVER_INFOW {
  LPWSTR pServerName;
} WF_SERVER_INFOW;

typedef struct _WF_SESSION_INFOW {
  DWORD SessionId;
  LPWSTR pWinStationName;
  DWORD State;
} WF_SESSION_INFOW;

typedef BOOL (*WFEnumerateServersWFunction)(LPWSTR domain, DWORD reserved, DWORD version, WF_SERVER_INFOW** servers,
                                            DWORD* count);
typedef VOID (*WFFreeMemoryFunction)(PVOID memory);
typedef USHORT (*WFGetActiveProtocolFunction)(DWORD sessionId);
typedef HANDLE (*WFOpenServerWFunction)(LPWSTR serverName);
typedef BOOL (*WFQuerySessionInformationWFunction)(HANDLE server, DWORD sessionId, int infoClass, LPWSTR* buffer,
                                                   DWORD* bytes);
typedef BOOL (*WFEnumerateSessionsWFunction)(HANDLE server, DWORD reserved, DWORD version,
                                             WF_SESSION_INFOW** sessions, DWORD* count);
