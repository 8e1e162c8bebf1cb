/*
 * Wraps the Linux socket calls and adds the steps that make them behave as Winsock does. A
 * descriptor from createSocket or acceptSocket passes through the other wrappers until closeSocket
 * ends it. When a socket wrapper fails it leaves the reason in errno, so lastWsaError has to be
 * asked on the same thread before another call overwrites it. lookUpIpv4Host instead returns its
 * Winsock code directly.
 */
#include "posix_sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <winerror.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::posix_sockets {

// The extern declarations in the header give these constants external linkage; a const at
// namespace scope would otherwise be private to this file.
const int kAfUnspec = AF_UNSPEC, kAfInet = AF_INET, kAfInet6 = AF_INET6;
const int kSockStream = SOCK_STREAM, kSockDgram = SOCK_DGRAM;
const int kSolSocket = SOL_SOCKET, kSoReuseAddr = SO_REUSEADDR, kSoError = SO_ERROR, kSoKeepAlive = SO_KEEPALIVE,
          kSoRcvBuf = SO_RCVBUF, kSoSndBuf = SO_SNDBUF, kSoAcceptConn = SO_ACCEPTCONN, kSoType = SO_TYPE;
const int kIpprotoTcp = IPPROTO_TCP, kTcpNoDelay = TCP_NODELAY;
const int kSomaxconn = SOMAXCONN;
const int kMsgPeek = MSG_PEEK, kMsgOob = MSG_OOB, kMsgWaitAll = MSG_WAITALL;
const short kPollIn = POLLIN, kPollPri = POLLPRI, kPollOut = POLLOUT, kPollErr = POLLERR, kPollHup = POLLHUP,
            kPollNval = POLLNVAL;

// Some errno values share a Winsock code: EPERM goes with EACCES, ENFILE with EMFILE, ENOMEM with
// ENOBUFS. EPIPE becomes WSAECONNRESET, so a send to a vanished peer gives one code whether the
// kernel reports EPIPE or ECONNRESET. Unlisted values become WSAEINVAL.
int wsaErrorOf(int e) {
  switch (e) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES: return WSAEACCES;
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: return WSAEMFILE;
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS: return WSAENOBUFS;
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

int lastWsaError() { return wsaErrorOf(errno); }

int createSocket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

int bindSocket(int fd, const void* address, unsigned length) {
  // Windows lets a listener rebind its port while old connections of it wait
  // in TIME_WAIT; Linux does so only with SO_REUSEADDR. A port that another
  // socket is really listening on stays refused.
  int type = 0;
  socklen_t typeLength = sizeof type;
  // Only stream sockets get the option: on Linux, two datagram sockets that both set it could bind
  // the same port. If the type cannot be read, bind still runs and reports its own error.
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  return ::bind(fd, static_cast<const sockaddr*>(address), length);
}

int connectSocket(int fd, const void* address, unsigned length) {
  return ::connect(fd, static_cast<const sockaddr*>(address), length);
}

int listenSocket(int fd, int backlog) { return ::listen(fd, backlog); }

int acceptSocket(int fd, void* address, unsigned* length) {
  // accept4 on Linux does not pass O_NONBLOCK on, so the listener's flag is read and asked for
  // again. If fcntl fails, accept4 runs all the same and sets the errno that the caller sees.
  const int flags = ::fcntl(fd, F_GETFL);
  const int inherit = (flags >= 0 && (flags & O_NONBLOCK)) ? SOCK_NONBLOCK : 0;
  socklen_t len = length ? *length : 0;
  const int result = ::accept4(fd, static_cast<sockaddr*>(address), length ? &len : nullptr, SOCK_CLOEXEC | inherit);
  if (result >= 0 && length) *length = len;
  return result;
}

long sendBytes(int fd, const void* data, size_t size, int flags) {
  // Without MSG_NOSIGNAL, a send on a broken connection would raise SIGPIPE, which ends the
  // process by default. With it the call just fails with EPIPE.
  return ::send(fd, data, size, flags | MSG_NOSIGNAL);
}

long recvBytes(int fd, void* buffer, size_t size, int flags) { return ::recv(fd, buffer, size, flags); }

int closeSocket(int fd) {
  // A thread blocked in accept() on Linux is not woken by close(); Windows
  // wakes it. Shutting a listening socket down first does that.
  int listening = 0;
  socklen_t length = sizeof listening;
  // SO_ACCEPTCONN is nonzero only for a listening socket, so a connected one goes straight to
  // close.
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening) ::shutdown(fd, SHUT_RDWR);
  const int result = ::close(fd);
  if (result != 0 && errno == EINTR) return 0;  // the descriptor is released all the same
  return result;
}

int shutdownSocket(int fd, int how) { return ::shutdown(fd, how); }

int setOption(int fd, int level, int name, const void* value, unsigned length) {
  return ::setsockopt(fd, level, name, value, length);
}

int getOption(int fd, int level, int name, void* value, unsigned* length) {
  socklen_t len = *length;
  const int result = ::getsockopt(fd, level, name, value, &len);
  if (result == 0) *length = len;
  return result;
}

int setNonBlocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  // F_SETFL replaces the whole set of status flags, so the others are carried over from the value
  // just read.
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return wanted == flags ? 0 : ::fcntl(fd, F_SETFL, wanted);
}

int pollSockets(PollEntry* entries, size_t count, int timeoutMs) {
  std::vector<pollfd> fds(count);
  for (size_t i = 0; i < count; ++i) fds[i] = pollfd{entries[i].fd, entries[i].events, 0};
  int result;
  // An endless wait that a signal interrupts starts again. A timed one returns -1 with EINTR,
  // since a restart would count the full timeout anew: 5000 ms interrupted after 4000 would last
  // 9000.
  do {
    result = ::poll(fds.data(), fds.size(), timeoutMs);
  } while (result < 0 && errno == EINTR && timeoutMs < 0);
  for (size_t i = 0; i < count; ++i) entries[i].revents = fds[i].revents;
  return result;
}

int peerName(int fd, void* address, unsigned* length) {
  socklen_t len = *length;
  const int result = ::getpeername(fd, static_cast<sockaddr*>(address), &len);
  if (result == 0) *length = len;
  return result;
}

int socketName(int fd, void* address, unsigned* length) {
  socklen_t len = *length;
  const int result = ::getsockname(fd, static_cast<sockaddr*>(address), &len);
  if (result == 0) *length = len;
  return result;
}

int textToAddress(int family, const char* text, void* address) { return ::inet_pton(family, text, address); }

const char* addressToText(int family, const void* address, char* text, size_t size) {
  return ::inet_ntop(family, address, text, static_cast<socklen_t>(size));
}

int lookUpIpv4Host(const char* name, std::string* canonicalName, std::vector<std::array<unsigned char, 4>>* addresses) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  // On failure both outputs stay as the caller left them, and there is no list to free.
  switch (::getaddrinfo(name, nullptr, &hints, &found)) {
    case 0: break;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return WSANO_DATA;
    default: return WSANO_RECOVERY;
  }
  *canonicalName = found->ai_canonname ? found->ai_canonname : name;
  addresses->clear();
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    std::array<unsigned char, 4> address;
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, 4);
    if (std::find(addresses->begin(), addresses->end(), address) == addresses->end()) addresses->push_back(address);
  }
  ::freeaddrinfo(found);
  return 0;
}

std::string localHostName() {
  char name[256] = {};
  // The last of the 256 bytes is held back and stays zero, so the text is terminated even when the
  // name fills the other 255.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace platform::posix_sockets
