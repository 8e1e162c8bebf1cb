// UUIDs of the RPC run-time: creating them and their text form
// ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case, no braces).
#pragma once

#include <wintypes.h>

typedef LONG RPC_STATUS;
typedef unsigned char* RPC_CSTR;
typedef WCHAR* RPC_WSTR;

#define RPC_S_OK 0L
#define RPC_ENTRY

RPC_STATUS UuidCreate(UUID* Uuid);
RPC_STATUS UuidCreateNil(UUID* NilUuid);
// The text is allocated by the run-time; free it with RpcStringFree.
RPC_STATUS UuidToStringA(const UUID* Uuid, RPC_CSTR* StringUuid);
RPC_STATUS UuidToStringW(const UUID* Uuid, RPC_WSTR* StringUuid);
// Either case, without braces; a null text gives the nil UUID.
// RPC_S_INVALID_STRING_UUID for anything else.
RPC_STATUS UuidFromStringA(RPC_CSTR StringUuid, UUID* Uuid);
RPC_STATUS UuidFromStringW(RPC_WSTR StringUuid, UUID* Uuid);
RPC_STATUS RpcStringFreeA(RPC_CSTR* String);
RPC_STATUS RpcStringFreeW(RPC_WSTR* String);
