// Windows Sockets over the host's sockets: a SOCKET is the host descriptor;
// constants, address families and errors are translated at this boundary.
#include <errhandlingapi.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

#include "posix_sockets.h"
#include "winsock_started.h"

namespace ps = platform::posix_sockets;

namespace {

// WSAStartup raises this count and WSACleanup lowers it; Winsock counts as started while it is
// above zero. It is atomic because callers on different threads may start and stop Winsock at the
// same time.
std::atomic<int> g_startups{0};

// Lets a call that reports failure as SOCKET_ERROR set its error and return in one statement.
// Functions that fail with INVALID_SOCKET or a null pointer must return that value themselves.
int fail(int wsaError) {
  WSASetLastError(wsaError);
  return SOCKET_ERROR;
}

}  // namespace

bool platform::winsock::winsockStarted() { return g_startups.load() > 0; }

namespace {

int failFromHost() { return fail(ps::lastWsaError()); }

// Every call but WSAStartup needs Winsock started, and a SOCKET that can be a
// host descriptor.
bool ready(SOCKET s, int* fd) {
  // The startup test comes first, so a bad handle before WSAStartup reports WSANOTINITIALISED and
  // not WSAENOTSOCK. *fd is written only when both tests pass.
  if (!platform::winsock::winsockStarted()) {
    WSASetLastError(WSANOTINITIALISED);
    return false;
  }
  // SOCKET is unsigned and wider than or as wide as int, so a value above INT_MAX would turn into
  // a negative or different descriptor in the cast below.
  if (s == INVALID_SOCKET || s > static_cast<SOCKET>(INT_MAX)) {
    WSASetLastError(WSAENOTSOCK);
    return false;
  }
  *fd = static_cast<int>(s);
  return true;
}

// Gives -1 for a family with no mapping. AF_UNSPEC does map, so callers that need a concrete
// family must refuse it themselves, as socket() and inet_pton() do.
int hostFamily(int af) {
  switch (af) {
    case AF_UNSPEC: return ps::kAfUnspec;
    case AF_INET: return ps::kAfInet;
    case AF_INET6: return ps::kAfInet6;
    default: return -1;
  }
}

int windowsFamily(int hostAf) {
  if (hostAf == ps::kAfInet) return AF_INET;
  if (hostAf == ps::kAfInet6) return AF_INET6;
  return AF_UNSPEC;
}

// A result of 0 marks a family that has no address form here. AF_UNSPEC is among them, so toHost
// refuses it although hostFamily can map it.
size_t addressSize(int af) {
  return af == AF_INET ? sizeof(sockaddr_in) : af == AF_INET6 ? sizeof(sockaddr_in6) : 0;
}

// A Windows socket address in the host's form (same layout, the family
// field translated).
bool toHost(const sockaddr* name, int namelen, sockaddr_storage* host, unsigned* hostLength) {
  if (!name || namelen < static_cast<int>(sizeof(ADDRESS_FAMILY))) return false;
  const size_t need = addressSize(name->sa_family);
  if (need == 0) {
    WSASetLastError(WSAEAFNOSUPPORT);
    return false;
  }
  // The family is known by now, so its full structure can be demanded: an AF_INET6 name passed
  // with the 16 bytes of a sockaddr_in stops here, before the copy reads past the caller's buffer.
  if (namelen < static_cast<int>(need)) {
    WSASetLastError(WSAEFAULT);
    return false;
  }
  std::memset(host, 0, sizeof *host);
  // Copies the size of the family's structure and not namelen. A sockaddr_in passed with namelen
  // 128 still yields 16 bytes and a host length of 16, so an oversized buffer does no harm.
  std::memcpy(host, name, need);
  host->ss_family = static_cast<ADDRESS_FAMILY>(hostFamily(name->sa_family));
  *hostLength = static_cast<unsigned>(need);
  return true;
}

// Copies a host socket address back into the caller's Windows buffer.
bool fromHost(const sockaddr_storage& host, unsigned hostLength, sockaddr* name, int* namelen) {
  // Without a buffer or a length there is nowhere to copy to, and that counts as success: accept()
  // may be called with both null when the peer's address is of no interest.
  if (!name || !namelen) return true;
  sockaddr_storage out = host;
  out.ss_family = static_cast<ADDRESS_FAMILY>(windowsFamily(host.ss_family));
  const size_t size = std::min<size_t>(hostLength, sizeof out);
  // A buffer that is too short is left untouched, as is *namelen; an address is copied whole or
  // not at all. On success *namelen becomes the size actually written.
  if (*namelen < static_cast<int>(size)) {
    WSASetLastError(WSAEFAULT);
    return false;
  }
  std::memcpy(name, &out, size);
  *namelen = static_cast<int>(size);
  return true;
}

// False means the option is not supported, which the callers report as WSAENOPROTOOPT. Use the
// outputs only after true, since *hostLevel may already be set when the name turns out to be
// unknown.
bool hostOption(int level, int optname, int* hostLevel, int* hostName) {
  if (level == SOL_SOCKET) {
    *hostLevel = ps::kSolSocket;
    switch (optname) {
      case SO_KEEPALIVE: *hostName = ps::kSoKeepAlive; return true;
      case SO_SNDBUF: *hostName = ps::kSoSndBuf; return true;
      case SO_RCVBUF: *hostName = ps::kSoRcvBuf; return true;
      case SO_ERROR: *hostName = ps::kSoError; return true;
      case SO_TYPE: *hostName = ps::kSoType; return true;
      case SO_ACCEPTCONN: *hostName = ps::kSoAcceptConn; return true;
      default: return false;
    }
  }
  if (level == IPPROTO_TCP && optname == TCP_NODELAY) {
    *hostLevel = ps::kIpprotoTcp;
    *hostName = ps::kTcpNoDelay;
    return true;
  }
  return false;
}

// Builds the host's flags bit by bit, because the two systems may number them differently. Flags
// other than these three are dropped without an error.
int hostMessageFlags(int flags) {
  int host = 0;
  if (flags & MSG_OOB) host |= ps::kMsgOob;
  if (flags & MSG_PEEK) host |= ps::kMsgPeek;
  if (flags & MSG_WAITALL) host |= ps::kMsgWaitAll;
  return host;
}

// The shift happens in int and the cast drops the bits above 16: 0x1F90 gives 0x1F901F before the
// cast and 0x901F after it.
USHORT swap16(USHORT v) { return static_cast<USHORT>((v >> 8) | (v << 8)); }
// Moves each byte to its mirrored place: 0x7F000001 becomes 0x0100007F.
ULONG swap32(ULONG v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}
constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

}  // namespace

int WSAStartup(WORD versionRequested, LPWSADATA data) {
  const BYTE major = LOBYTE(versionRequested), minor = HIBYTE(versionRequested);
  // Errors go back as the return value and not through WSASetLastError, since Winsock is not
  // started yet. A failed call leaves g_startups as it was and needs no WSACleanup.
  if (major < 1) return WSAVERNOTSUPPORTED;
  if (!data) return WSAEFAULT;
  std::memset(data, 0, sizeof *data);
  const WORD highest = MAKEWORD(2, 2);
  // The low byte is the major version. A request for 1.1 or 2.0 is granted as asked, while 2.2 and
  // anything higher, such as 3.0, gets 2.2.
  data->wVersion = (major > 2 || (major == 2 && minor >= 2)) ? highest : versionRequested;
  data->wHighVersion = highest;
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
  ++g_startups;
  return 0;
}

int WSACleanup() {
  int current = g_startups.load();
  // Lowers the count only while it is above zero, so surplus calls cannot drive it negative and
  // cancel a later WSAStartup. A failed exchange reloads current, and the test is then made on the
  // fresh value.
  while (current > 0 && !g_startups.compare_exchange_weak(current, current - 1)) {
  }
  if (current <= 0) return fail(WSANOTINITIALISED);
  return 0;
}

// Winsock and Win32 share one error slot, so a SetLastError call made after a failed socket call
// replaces the socket error.
int WSAGetLastError() { return static_cast<int>(GetLastError()); }

void WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

SOCKET socket(int af, int type, int protocol) {
  // ready() cannot be used here, as there is no SOCKET to test yet.
  if (g_startups.load() <= 0) {
    WSASetLastError(WSANOTINITIALISED);
    return INVALID_SOCKET;
  }
  const int family = hostFamily(af);
  if (family < 0 || af == AF_UNSPEC) {
    WSASetLastError(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  int hostType;
  if (type == SOCK_STREAM) {
    hostType = ps::kSockStream;
  } else if (type == SOCK_DGRAM) {
    hostType = ps::kSockDgram;
  } else {
    WSASetLastError(WSAESOCKTNOSUPPORT);
    return INVALID_SOCKET;
  }
  // The protocol number is passed on unchanged, unlike the family and the type.
  const int fd = ps::createSocket(family, hostType, protocol);
  if (fd < 0) {
    // Called for the error it sets; its SOCKET_ERROR result is dropped because this function
    // signals failure with INVALID_SOCKET.
    failFromHost();
    return INVALID_SOCKET;
  }
  return static_cast<SOCKET>(fd);
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
  int fd;
  if (!ready(s, &fd)) return SOCKET_ERROR;
  sockaddr_storage host;
  unsigned length;
  if (!toHost(name, namelen, &host, &length)) return fail(WSAGetLastError() ? WSAGetLastError() : WSAEFAULT);
  return ps::bindSocket(fd, &host, length) == 0 ? 0 : failFromHost();
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
  int fd;
  if (!ready(s, &fd)) return SOCKET_ERROR;
  sockaddr_storage host;
  unsigned length;
  if (!toHost(name, namelen, &host, &length)) return fail(WSAGetLastError() ? WSAGetLastError() : WSAEFAULT);
  if (ps::connectSocket(fd, &host, length) == 0) return 0;
  // The host's error is fetched once and then compared, so that only "in progress" is changed and
  // every other failure keeps its own code.
  const int error = ps::lastWsaError();
  // A non-blocking connect that has started reports WSAEWOULDBLOCK on
  // Windows (the host says "in progress").
  return fail(error == WSAEINPROGRESS ? WSAEWOULDBLOCK : error);
}

int listen(SOCKET s, int backlog) {
  int fd;
  if (!ready(s, &fd)) return SOCKET_ERROR;
  // Brings the backlog into 0 to ps::kSomaxconn: -5 becomes 0, and the very large SOMAXCONN of
  // Windows becomes the host's own limit.
  const int hostBacklog = backlog < 0 ? 0 : backlog >= ps::kSomaxconn ? ps::kSomaxconn : backlog;
  return ps::listenSocket(fd, hostBacklog) == 0 ? 0 : failFromHost();
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) {
  int fd;
  if (!ready(s, &fd)) return INVALID_SOCKET;
  sockaddr_storage host;
  unsigned length = sizeof host;
  const int accepted = ps::acceptSocket(fd, &host, &length);
  if (accepted < 0) {
    failFromHost();
    return INVALID_SOCKET;
  }
  if (!fromHost(host, length, addr, addrlen)) {
    // The caller gets no handle in this case, so the new connection has to be closed here or its
    // descriptor would leak.
    ps::closeSocket(accepted);
    return INVALID_SOCKET;
  }
  return static_cast<SOCKET>(accepted);
}

int send(SOCKET s, const char* buf, int len, int flags) {
  int fd;
  if (!ready(s, &fd)) return SOCKET_ERROR;
  // The sign must be checked before the cast to size_t, which would turn -1 into a huge length. A
  // null buffer is accepted only with length 0.
  if (len < 0 || (!buf && len > 0)) return fail(WSAEFAULT);
  const long sent = ps::sendBytes(fd, buf, static_cast<size_t>(len), hostMessageFlags(flags));
  return sent < 0 ? failFromHost() : static_cast<int>(sent);
}

int recv(SOCKET s, char* buf, int len, int flags) {
  int fd;
  if (!ready(s, &fd)) return SOCKET_ERROR;
  if (len < 0 || (!buf && len > 0)) return fail(WSAEFAULT);
  const long got = ps::recvBytes(fd, buf, static_cast<size_t>(len), hostMessageFlags(flags));
  // A result of 0 is passed through as it is: on a stream socket it means that the peer has closed
  // its sending side.
  return got < 0 ? failFromHost() : static_cast<int>(got);
}

int shutdown(SOCKET s, int how) {
  int fd;
  if (!ready(s, &fd)) return SOCKET_ERROR;
  // The three SD_ values run from 0 to 2, so the range test covers them all; the value then goes
  // to the helper untranslated.
  if (how < SD_RECEIVE || how > SD_BOTH) return fail(WSAEINVAL);
  return ps::shutdownSocket(fd, how) == 0 ? 0 : failFromHost();
}

int closesocket(SOCKET s) {
  int fd;
  if (!ready(s, &fd)) return SOCKET_ERROR;
  return ps::closeSocket(fd) == 0 ? 0 : failFromHost();
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  int fd;
  if (!ready(s, &fd)) return SOCKET_ERROR;
  int hostLevel, hostName;
  // hostOption also knows the options that can only be read, for the sake of getsockopt. They are
  // refused here before the value is looked at.
  if (!hostOption(level, optname, &hostLevel, &hostName) || optname == SO_ERROR || optname == SO_TYPE ||
      optname == SO_ACCEPTCONN)
    return fail(WSAENOPROTOOPT);
  if (!optval || optlen < 1) return fail(WSAEFAULT);
  // Windows takes a BOOL or DWORD here; a single byte counts as well.
  int value = 0;
  // Copied with memcpy because optval may not be aligned for an int. Shorter values count by their
  // first byte, taken as unsigned, so 0xFF means 255 and not -1.
  if (optlen >= static_cast<int>(sizeof value))
    std::memcpy(&value, optval, sizeof value);
  else
    value = static_cast<unsigned char>(optval[0]);
  return ps::setOption(fd, hostLevel, hostName, &value, sizeof value) == 0 ? 0 : failFromHost();
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
  int fd;
  if (!ready(s, &fd)) return SOCKET_ERROR;
  int hostLevel, hostName;
  if (!hostOption(level, optname, &hostLevel, &hostName)) return fail(WSAENOPROTOOPT);
  if (!optval || !optlen || *optlen < static_cast<int>(sizeof(int))) return fail(WSAEFAULT);
  int value = 0;
  unsigned length = sizeof value;
  if (ps::getOption(fd, hostLevel, hostName, &value, &length) != 0) return failFromHost();
  // The pending error is itself a host error number, so it is translated like any other; without
  // this the caller would compare it with WSA codes in vain.
  if (optname == SO_ERROR) value = ps::wsaErrorOf(value);
  // socket() creates only stream and datagram sockets, so whatever is not a stream is reported as
  // a datagram socket.
  if (optname == SO_TYPE) value = (value == ps::kSockStream) ? SOCK_STREAM : SOCK_DGRAM;
  std::memcpy(optval, &value, sizeof value);
  *optlen = sizeof value;
  return 0;
}

int ioctlsocket(SOCKET s, LONG cmd, ULONG* argp) {
  int fd;
  if (!ready(s, &fd)) return SOCKET_ERROR;
  // Switching non-blocking mode is the one command supported; any nonzero *argp turns it on and
  // zero turns it off.
  if (cmd != FIONBIO) return fail(WSAEINVAL);
  if (!argp) return fail(WSAEFAULT);
  return ps::setNonBlocking(fd, *argp != 0) == 0 ? 0 : failFromHost();
}

int WSAPoll(LPWSAPOLLFD fdArray, ULONG fds, INT timeout) {
  if (g_startups.load() <= 0) return fail(WSANOTINITIALISED);
  if (!fdArray && fds > 0) return fail(WSAEFAULT);
  // Entry i belongs to fdArray[i] in both loops, so ignored descriptors keep their place instead
  // of being left out.
  std::vector<ps::PollEntry> entries(fds);
  for (ULONG i = 0; i < fds; ++i) {
    const SOCKET s = fdArray[i].fd;
    short events = 0;
    if (fdArray[i].events & (POLLRDNORM | POLLRDBAND)) events |= ps::kPollIn;
    if (fdArray[i].events & POLLPRI) events |= ps::kPollPri;
    if (fdArray[i].events & (POLLWRNORM | POLLWRBAND)) events |= ps::kPollOut;
    // Negative descriptors are ignored, as Windows documents.
    entries[i] = ps::PollEntry{s > static_cast<SOCKET>(INT_MAX) ? -1 : static_cast<int>(s), events, 0};
  }
  // Every negative timeout is turned into -1, which waits without limit.
  const int result = ps::pollSockets(entries.data(), entries.size(), timeout < 0 ? -1 : timeout);
  if (result < 0) return failFromHost();
  for (ULONG i = 0; i < fds; ++i) {
    const short host = entries[i].revents;
    SHORT out = 0;
    // One host bit stands for two Windows bits, so only those the caller asked for are reported: a
    // request for POLLRDNORM alone gets POLLRDNORM back, without POLLRDBAND.
    if (host & ps::kPollIn) out |= static_cast<SHORT>(fdArray[i].events & (POLLRDNORM | POLLRDBAND));
    if (host & ps::kPollPri) out |= POLLPRI;
    if (host & ps::kPollOut) out |= POLLWRNORM;
    if (host & ps::kPollErr) out |= POLLERR;
    if (host & ps::kPollHup) out |= POLLHUP;
    if (host & ps::kPollNval) out |= POLLNVAL;
    // Written for every entry, also when nothing is ready, so no result of an earlier call
    // survives. If the poll itself fails, the array keeps its old values.
    fdArray[i].revents = out;
  }
  return result;
}

int getpeername(SOCKET s, sockaddr* name, int* namelen) {
  int fd;
  if (!ready(s, &fd)) return SOCKET_ERROR;
  sockaddr_storage host;
  unsigned length = sizeof host;
  // The length goes in as the room available and comes back as the size of the address, which
  // fromHost then checks against the caller's buffer.
  if (ps::peerName(fd, &host, &length) != 0) return failFromHost();
  return fromHost(host, length, name, namelen) ? 0 : SOCKET_ERROR;
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
  int fd;
  if (!ready(s, &fd)) return SOCKET_ERROR;
  sockaddr_storage host;
  unsigned length = sizeof host;
  if (ps::socketName(fd, &host, &length) != 0) return failFromHost();
  return fromHost(host, length, name, namelen) ? 0 : SOCKET_ERROR;
}

// Swapping twice restores the value, so both directions of each conversion use the same function.
// On a big-endian host the value already has network order.
USHORT htons(USHORT v) { return kLittleEndianHost ? swap16(v) : v; }
USHORT ntohs(USHORT v) { return kLittleEndianHost ? swap16(v) : v; }
ULONG htonl(ULONG v) { return kLittleEndianHost ? swap32(v) : v; }
ULONG ntohl(ULONG v) { return kLittleEndianHost ? swap32(v) : v; }

INT inet_pton(INT family, PCSTR addrString, PVOID addrBuf) {
  if (!addrString || !addrBuf) return fail(WSAEFAULT);
  const int host = hostFamily(family);
  if (host < 0 || family == AF_UNSPEC) return fail(WSAEAFNOSUPPORT);
  // The helper's result is returned as it is, and no Winsock error is set for it here.
  return ps::textToAddress(host, addrString, addrBuf);
}

PCSTR inet_ntop(INT family, const VOID* addr, PSTR stringBuf, size_t stringBufSize) {
  const int host = hostFamily(family);
  if (host < 0 || family == AF_UNSPEC) {
    WSASetLastError(WSAEAFNOSUPPORT);
    return nullptr;
  }
  if (!addr || !stringBuf) {
    WSASetLastError(WSAEFAULT);
    return nullptr;
  }
  const char* text = ps::addressToText(host, addr, stringBuf, stringBufSize);
  // Whatever made the conversion fail, the caller sees WSAEINVAL.
  if (!text) WSASetLastError(WSAEINVAL);
  return text;
}
