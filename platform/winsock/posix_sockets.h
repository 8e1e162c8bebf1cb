// The POSIX side of the Winsock stand-in. Winsock's names (socket, connect,
// send, AF_INET6 ...) collide with the POSIX ones, so the two never meet in
// one translation unit: winsock.cpp sees only <winsock2.h> and calls these
// wrappers, posix_sockets.cpp sees only the POSIX headers. Values here are
// Linux values; errors come back as Winsock codes.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::posix_sockets {

// Linux values of the constants the stand-in translates.
extern const int kAfUnspec, kAfInet, kAfInet6;
extern const int kSockStream, kSockDgram;
extern const int kSolSocket, kSoReuseAddr, kSoError, kSoKeepAlive, kSoRcvBuf, kSoSndBuf, kSoAcceptConn, kSoType;
extern const int kIpprotoTcp, kTcpNoDelay;
extern const int kSomaxconn;
extern const int kMsgPeek, kMsgOob, kMsgWaitAll;
extern const short kPollIn, kPollPri, kPollOut, kPollErr, kPollHup, kPollNval;

// The Winsock code of the calling thread's errno.
int lastWsaError();
// The Winsock code of an errno value (SO_ERROR carries one).
int wsaErrorOf(int errnoValue);

struct PollEntry {
  int fd;
  short events;
  short revents;
};

int createSocket(int family, int type, int protocol);
int bindSocket(int fd, const void* address, unsigned length);
int connectSocket(int fd, const void* address, unsigned length);
int listenSocket(int fd, int backlog);
// The new socket inherits the listener's non-blocking mode, as on Windows.
int acceptSocket(int fd, void* address, unsigned* length);
// Never raises SIGPIPE.
long sendBytes(int fd, const void* data, size_t size, int flags);
long recvBytes(int fd, void* buffer, size_t size, int flags);
// Closes once, never retried: the descriptor is gone even when close fails.
int closeSocket(int fd);
int shutdownSocket(int fd, int how);
int setOption(int fd, int level, int name, const void* value, unsigned length);
int getOption(int fd, int level, int name, void* value, unsigned* length);
int setNonBlocking(int fd, bool on);
int pollSockets(PollEntry* entries, size_t count, int timeoutMs);
int peerName(int fd, void* address, unsigned* length);
int socketName(int fd, void* address, unsigned* length);
// inet_pton / inet_ntop; 1 / non-null on success.
int textToAddress(int family, const char* text, void* address);
const char* addressToText(int family, const void* address, char* text, size_t size);

// The host's IPv4 addresses (4 bytes each, network order) and canonical
// name of `name`; 0 or a Winsock code (WSAHOST_NOT_FOUND ...).
int lookUpIpv4Host(const char* name, std::string* canonicalName, std::vector<std::array<unsigned char, 4>>* addresses);
// The local computer's host name; empty when it cannot be read.
std::string localHostName();

}  // namespace platform::posix_sockets
