// Address text conversion of Windows Sockets 2.
#pragma once

#include <winsock2.h>

#define INET_ADDRSTRLEN 22
#define INET6_ADDRSTRLEN 65

INT inet_pton(INT family, PCSTR addrString, PVOID addrBuf);
PCSTR inet_ntop(INT family, const VOID* addr, PSTR stringBuf, size_t stringBufSize);
