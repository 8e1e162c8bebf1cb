#include "test_server/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <cerrno>
#include <csignal>

namespace peer {

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

uint16_t boundPort(int fd) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

int listenOnLoopback(int backlog, uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = loopback(*port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  *port = boundPort(fd);
  return fd;
}

// The peer writes its steps as the tables give them, some of them small:
// without this, each small write after another waits for an acknowledgement.
int noDelay(int fd) {
  const int on = 1;
  if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

bool waitReadable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

}  // namespace

Connection::~Connection() { close(); }

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Connection Connection::connectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return Connection();
  }
  return Connection(noDelay(fd));
}

bool Connection::write(const Bytes& bytes) { return write(bytes.data(), bytes.size()); }

bool Connection::write(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool Connection::readExact(void* buffer, size_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    if (!waitReadable(fd_, kHangGuard)) return false;
    const ssize_t got = ::recv(fd_, p, n, 0);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

std::optional<Bytes> Connection::read(size_t n) {
  Bytes bytes(n);
  if (!readExact(bytes.data(), n)) return std::nullopt;
  return bytes;
}

std::optional<uint8_t> Connection::readByte() {
  uint8_t b;
  if (!readExact(&b, 1)) return std::nullopt;
  return b;
}

Bytes Connection::readUntilClose() {
  Bytes all;
  uint8_t chunk[65536];
  while (waitReadable(fd_, kHangGuard)) {
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    all.insert(all.end(), chunk, chunk + got);
  }
  return all;
}

bool Connection::closedByPeer() {
  uint8_t b;
  return waitReadable(fd_, kHangGuard) && ::recv(fd_, &b, 1, 0) <= 0;
}

std::optional<std::vector<Message>> Connection::readBatch() {
  uint8_t header[9];
  if (!readExact(header, sizeof header)) return std::nullopt;
  const uint32_t length = le32(header + 1);
  if (length > 16 * 1024 * 1024) return std::nullopt;
  Bytes data(length);
  if (!readExact(data.data(), length)) return std::nullopt;
  if (byteSum(data.data(), data.size()) != le32(header + 5)) return std::nullopt;
  return splitMessages(header[0], data);
}

void Connection::shutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void Connection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Connection::reset() {
  if (fd_ < 0) return;
  const linger now{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close();
}

Listener::Listener(uint16_t port) : port_(port) { fd_ = listenOnLoopback(SOMAXCONN, &port_); }

Listener::~Listener() {
  close();
  if (fd_ >= 0) ::close(fd_);
}

Connection Listener::accept() {
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? Connection() : Connection(noDelay(fd));
}

void Listener::close() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void limitFileSizeOfThisProcess(size_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
  const rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

namespace {

// A port free at this moment; any socket of the machine may take it next.
uint16_t portFreeNow() {
  uint16_t port = 0;
  const int fd = listenOnLoopback(1, &port);
  ::close(fd);
  return port;
}

// Tests running at the same time on the machine, of this build or of
// another, choose from one range, and a port free at the choice stays free
// until the program under test listens: only a reservation tells another
// test that the port is taken meanwhile. It is a lock on a file named by the
// port, held as long as this process lives and released by the system when
// it ends, however it ends.
bool reservePort(uint16_t port) {
  static const std::string folder = [] {
    std::string path = "/tmp/test-port-reservations";
    ::mkdir(path.c_str(), 01777);
    ::chmod(path.c_str(), 01777);
    return path;
  }();
  const std::string file = folder + "/" + std::to_string(port);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;  // no reservations to be had: the bind check alone
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // the descriptor is kept, and with it the lock
}

}  // namespace

uint16_t closedPort() {
  // A socket bound to the port, without address reuse and never listening,
  // is kept for the life of the process: connects to it are refused, and
  // no listener or outgoing connection of another test is handed the port
  // meanwhile, as it would be a port that was merely free once.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return portFreeNow();
  }
  return boundPort(fd);
}

uint16_t listenablePort() {
  // Below the range from which the system hands out ports to listeners on
  // port 0 and to outgoing connections, so that none of those can take it
  // between this call and the program's listen.
  constexpr uint16_t kFirst = 20000, kCount = 12000;
  static std::atomic<uint32_t> sequence{0};
  std::mt19937 random(static_cast<uint32_t>(::getpid()) * 7919u + sequence++ +
                      static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 200; ++attempt) {
    const uint16_t port = static_cast<uint16_t>(kFirst + random() % kCount);
    if (!reservePort(port)) continue;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    if (free) return port;
  }
  return portFreeNow();
}

SilentPort::SilentPort() {
  listener_ = listenOnLoopback(0, &port_);
  const sockaddr_in a = loopback(port_);
  // Connect until one gets no answer: from then on the queue is full.
  for (int i = 0; i < 16; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    fillers_.push_back(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) continue;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 20) == 0) break;
  }
}

SilentPort::~SilentPort() {
  for (int fd : fillers_) ::close(fd);
  ::close(listener_);
}

}  // namespace peer
