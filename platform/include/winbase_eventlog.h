// The event log calls that Windows declares in winbase.h.
// (winbase.h gathers this header with the other winbase.h facilities.)
//
// Each event source writes to a file of its own under the machine root
// (platform/eventlog_reader.h reads it back) and to syslog. A null or empty
// server name, ".", "localhost" or this computer's name is the local
// computer; any other server fails with RPC_S_SERVER_UNAVAILABLE.
#pragma once

#include <winnt.h>
#include <wintypes.h>

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010

HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
BOOL DeregisterEventSource(HANDLE hEventLog);
BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid, WORD wNumStrings,
                  DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData);
