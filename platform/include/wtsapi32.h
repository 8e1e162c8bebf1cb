// Terminal Services: the login sessions of this computer.
#pragma once

#include <winnt.h>

#define WTS_CURRENT_SERVER_HANDLE (static_cast<HANDLE>(nullptr))
#define WTS_CURRENT_SESSION (static_cast<DWORD>(-1))

typedef enum _WTS_CONNECTSTATE_CLASS {
  WTSActive,
  WTSConnected,
  WTSConnectQuery,
  WTSShadow,
  WTSDisconnected,
  WTSIdle,
  WTSListen,
  WTSReset,
  WTSDown,
  WTSInit
} WTS_CONNECTSTATE_CLASS;

typedef struct _WTS_SESSION_INFOW {
  DWORD SessionId;
  LPWSTR pWinStationName;
  WTS_CONNECTSTATE_CLASS State;
} WTS_SESSION_INFOW, *PWTS_SESSION_INFOW;

typedef enum _WTS_INFO_CLASS {
  WTSInitialProgram,
  WTSApplicationName,
  WTSWorkingDirectory,
  WTSOEMId,
  WTSSessionId,
  WTSUserName,
  WTSWinStationName,
  WTSDomainName,
  WTSConnectState,
  WTSClientBuildNumber,
  WTSClientName,
  WTSClientDirectory,
  WTSClientProductId,
  WTSClientHardwareId,
  WTSClientAddress,
  WTSClientDisplay,
  WTSClientProtocolType,
  WTSIdleTime,
  WTSLogonTime,
  WTSIncomingBytes,
  WTSOutgoingBytes,
  WTSIncomingFrames,
  WTSOutgoingFrames,
  WTSClientInfo,
  WTSSessionInfo
} WTS_INFO_CLASS;

#define CLIENTNAME_LENGTH 20
#define CLIENTADDRESS_LENGTH 30
#define DOMAIN_LENGTH 17
#define USERNAME_LENGTH 20
#define WINSTATIONNAME_LENGTH 32
#define WTS_MAX_PATH 260

// WTSClientInfo: the remote client of a session. For the address family
// AF_INET (2) the first four elements of ClientAddress are the address's
// bytes; a session at the console has family AF_UNSPEC (0) and no address.
typedef struct _WTSCLIENTW {
  WCHAR ClientName[CLIENTNAME_LENGTH + 1];
  WCHAR Domain[DOMAIN_LENGTH + 1];
  WCHAR UserName[USERNAME_LENGTH + 1];
  WCHAR WorkDirectory[WTS_MAX_PATH + 1];
  WCHAR InitialProgram[WTS_MAX_PATH + 1];
  BYTE EncryptionLevel;
  ULONG ClientAddressFamily;
  USHORT ClientAddress[CLIENTADDRESS_LENGTH + 1];
  USHORT HRes;
  USHORT VRes;
  USHORT ColorDepth;
  WCHAR ClientDirectory[WTS_MAX_PATH + 1];
  ULONG ClientBuildNumber;
  ULONG ClientHardwareId;
  USHORT ClientProductId;
  USHORT OutBufCountHost;
  USHORT OutBufCountClient;
  USHORT OutBufLength;
  WCHAR DeviceId[WTS_MAX_PATH + 1];
} WTSCLIENTW, *PWTSCLIENTW;

// WTSSessionInfo: the session's state, names and times (the stand-in keeps
// no counters or times: they read 0).
typedef struct _WTSINFOW {
  WTS_CONNECTSTATE_CLASS State;
  DWORD SessionId;
  DWORD IncomingBytes;
  DWORD OutgoingBytes;
  DWORD IncomingFrames;
  DWORD OutgoingFrames;
  DWORD IncomingCompressedBytes;
  DWORD OutgoingCompressedBytes;
  WCHAR WinStationName[WINSTATIONNAME_LENGTH];
  WCHAR Domain[DOMAIN_LENGTH];
  WCHAR UserName[USERNAME_LENGTH + 1];
  LONGLONG ConnectTime;
  LONGLONG DisconnectTime;
  LONGLONG LastInputTime;
  LONGLONG LogonTime;
  LONGLONG CurrentTime;
} WTSINFOW, *PWTSINFOW;

typedef struct _WTS_SERVER_INFOW {
  LPWSTR pServerName;
} WTS_SERVER_INFOW, *PWTS_SERVER_INFOW;

// Client protocol types.
#define WTS_PROTOCOL_TYPE_CONSOLE 0
#define WTS_PROTOCOL_TYPE_ICA 1
#define WTS_PROTOCOL_TYPE_RDP 2

// The session attached to the console; 0xFFFFFFFF when there is none.
DWORD WTSGetActiveConsoleSessionId();
// The primary token of the session's user. Only the local system account
// may ask (else ERROR_PRIVILEGE_NOT_HELD); ERROR_NO_TOKEN when no user is
// logged on in the session.
BOOL WTSQueryUserToken(ULONG SessionId, PHANDLE phToken);
BOOL WTSEnumerateSessionsW(HANDLE hServer, DWORD Reserved, DWORD Version, PWTS_SESSION_INFOW* ppSessionInfo,
                           DWORD* pCount);
BOOL WTSQuerySessionInformationW(HANDLE hServer, DWORD SessionId, WTS_INFO_CLASS WTSInfoClass, LPWSTR* ppBuffer,
                                 DWORD* pBytesReturned);
void WTSFreeMemory(PVOID pMemory);
// The Terminal Servers of a domain: this machine knows none, so the list is
// empty.
BOOL WTSEnumerateServersW(LPWSTR pDomainName, DWORD Reserved, DWORD Version, PWTS_SERVER_INFOW* ppServerInfo,
                          DWORD* pCount);
// Only this computer can be opened: by an empty name, its own name or
// "localhost", giving a handle the calls take as the current server; any
// other name fails with ERROR_BAD_NETPATH (null).
HANDLE WTSOpenServerW(LPWSTR pServerName);
void WTSCloseServer(HANDLE hServer);
