#include "connection.h"

#include <platform/text.h>
#include <winerror.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace tcpmon {
namespace {

// How long a printer may take to accept a connection, to answer an LPR
// command and to close after the last byte.
constexpr int kConnectTimeoutSeconds = 20;
constexpr int kAnswerTimeoutMs = 60000;
constexpr int kCloseTimeoutMs = 10000;

DWORD errorOfErrno(int code) {
  switch (code) {
    case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
    case EHOSTUNREACH: return ERROR_HOST_UNREACHABLE;
    case ENETUNREACH: return ERROR_NETWORK_UNREACHABLE;
    case ETIMEDOUT:
    case EAGAIN:
    case EINPROGRESS: return ERROR_TIMEOUT;
    default: return ERROR_NETNAME_DELETED;
  }
}

bool waitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const std::u16string& address, uint16_t port, DWORD* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(platform::toUtf8(address).c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    *error = ERROR_BAD_NET_NAME;
    return nullptr;
  }
  *error = ERROR_CONNECTION_REFUSED;
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // Linux bounds a blocking connect by the send time-out.
    const timeval timeout{kConnectTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int result;
    do result = ::connect(fd, a->ai_addr, a->ai_addrlen);
    while (result != 0 && errno == EINTR);
    if (result == 0) {
      const timeval none{0, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::freeaddrinfo(found);
      return std::unique_ptr<Connection>(new Connection(fd));
    }
    *error = errorOfErrno(errno);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return nullptr;
}

Connection::~Connection() { ::close(fd_); }

bool Connection::sendAll(const void* data, size_t size, DWORD* error, size_t* sent) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::send(fd_, bytes + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = errorOfErrno(errno);
      if (sent) *sent = done;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (sent) *sent = done;
  return true;
}

bool Connection::receiveByte(uint8_t* byte, DWORD* error) {
  if (!waitFor(fd_, POLLIN, kAnswerTimeoutMs)) {
    *error = ERROR_TIMEOUT;
    return false;
  }
  ssize_t n;
  do n = ::recv(fd_, byte, 1, 0);
  while (n < 0 && errno == EINTR);
  if (n != 1) {
    *error = ERROR_NETNAME_DELETED;
    return false;
  }
  return true;
}

size_t Connection::receiveAvailable(void* buffer, size_t size) {
  ssize_t n;
  do n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool Connection::finish(DWORD* error) {
  if (::shutdown(fd_, SHUT_WR) != 0) {
    *error = errorOfErrno(errno);
    return false;
  }
  char discard[4096];
  for (;;) {
    // A printer that keeps its side open has still been sent every byte and
    // the end of the job; failing here would only print the job again.
    if (!waitFor(fd_, POLLIN, kCloseTimeoutMs)) return true;
    const ssize_t n = ::recv(fd_, discard, sizeof discard, 0);
    if (n == 0) return true;
    if (n < 0 && errno != EINTR) {
      // The printer reset the connection: whether it took the last bytes is
      // not known, so the job does not count as printed.
      *error = errorOfErrno(errno);
      return false;
    }
  }
}

}  // namespace tcpmon
