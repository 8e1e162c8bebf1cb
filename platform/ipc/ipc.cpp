/*
 * Carries calls between processes over a Unix stream socket, each message being a 4-byte length
 * and that many bytes. The server's accept thread gives each connection a thread of its own, which
 * reads a request, runs the handler and writes the reply until the connection ends. Those threads
 * share the connection maps and the finished list under connectionsMutex_; a thread cannot join
 * itself, so it lists its id and the accept thread joins it. The client keeps one connection and
 * sends one request at a time. The reply helpers put a success flag and an error code in front of
 * the results, which callWithReply takes apart again.
 */
#include <platform/ipc.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <winerror.h>

namespace platform {
namespace {

// Checked before the buffer is resized, so a garbled length cannot demand up to 4 GB; the limit
// itself is 268435456 bytes.
constexpr uint32_t kMaxFrame = 256u << 20;  // far above any real request

bool writeAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into
    // an error return; without it SIGPIPE would end the process.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed. Callers get the same false for an orderly end between frames and
    // a break in the middle of one.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool writeFrame(int fd, const Bytes& bytes) {
  // The length goes out in the machine's own byte order, which both ends of a Unix socket share.
  // An empty message is just four zero bytes.
  const uint32_t size = static_cast<uint32_t>(bytes.size());
  return writeAll(fd, &size, 4) && writeAll(fd, bytes.data(), bytes.size());
}

// Reads one frame into `bytes`, whose room is kept from frame to frame: a
// connection that carries a document's pieces reads each into the same
// buffer, which grows (and is cleared) only where a frame is larger.
bool readFrameInto(int fd, Bytes& bytes) {
  uint32_t size = 0;
  if (!readAll(fd, &size, 4) || size > kMaxFrame) return false;
  bytes.resize(size);
  return readAll(fd, bytes.data(), size);
}

std::optional<Bytes> readFrame(int fd) {
  Bytes bytes;
  if (!readFrameInto(fd, bytes)) return std::nullopt;
  return bytes;
}

bool fillAddress(const std::filesystem::path& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  const std::string s = path.string();
  // The terminator must fit too: with Linux's 108-byte sun_path the longest usable path has 107
  // bytes.
  if (s.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, s.c_str(), s.size() + 1);
  return true;
}

int connectTo(const std::filesystem::path& path) {
  sockaddr_un address;
  if (!fillAddress(path, &address)) return -1;
  // The caller owns the returned descriptor. SOCK_CLOEXEC keeps it out of programs started by
  // exec, where a copy would hold the connection open after it is closed here.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

IpcServer::IpcServer(std::filesystem::path socketPath, Handler handler)
    : path_(std::move(socketPath)), handler_(std::move(handler)) {}

IpcServer::~IpcServer() { stop(); }

bool IpcServer::start() {
  sockaddr_un address;
  if (!fillAddress(path_, &address)) return false;
  // A socket file left by a server that died is stale: only a live server
  // answers a connect.
  if (const int probe = connectTo(path_); probe >= 0) {
    ::close(probe);
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  // bind fails on an existing file, so the stale one must go first. Errors collected in ec are not
  // examined; a folder or file that stays wrong shows up as a failed bind.
  std::filesystem::remove(path_, ec);
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 64) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  // Every local account may call; each API checks the caller itself.
  ::chmod(path_.c_str(), 0666);
  // Started last, when listenFd_ is ready for the loop that reads it.
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void IpcServer::stop() {
  // Lets the destructor follow an explicit stop without doing the work twice. The flag is not
  // cleared again, so serving anew takes a new IpcServer.
  if (stopping_.exchange(true)) return;
  // The shutdown wakes the accept thread from its poll; the descriptor is closed only after the
  // join, so its number cannot be reused while that thread still uses it.
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  std::map<uint64_t, std::thread> threads;
  {
    std::lock_guard lock(connectionsMutex_);
    // Shutting the sockets down makes blocked reads return, which ends each serve loop. The
    // threads are moved out and joined after the lock is released, because serve needs the same
    // mutex to finish.
    for (auto& [id, fd] : connectionFds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(connectionThreads_);
    finished_.clear();
  }
  for (auto& [id, t] : threads) t.join();
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

void IpcServer::acceptLoop() {
  while (!stopping_) {
    joinFinished();
    pollfd p{listenFd_, POLLIN, 0};
    // The 200 ms limit brings the loop round to joinFinished and the stop flag even when no client
    // connects.
    if (::poll(&p, 1, 200) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(connectionsMutex_);
    if (stopping_) {
      ::close(fd);
      break;
    }
    const uint64_t id = ++nextConnection_;
    connectionFds_[id] = fd;
    // Created while the lock is held: a connection that ends at once must wait to report itself
    // until its descriptor and thread are both recorded.
    connectionThreads_[id] = std::thread([this, id, fd] { serve(id, fd); });
  }
}

void IpcServer::joinFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(connectionsMutex_);
    for (uint64_t id : finished_) {
      auto it = connectionThreads_.find(id);
      if (it == connectionThreads_.end()) continue;
      done.push_back(std::move(it->second));
      connectionThreads_.erase(it);
    }
    finished_.clear();
  }
  // Joined outside the lock, so that other connections can finish meanwhile.
  for (auto& t : done) t.join();
}

void IpcServer::serve(uint64_t id, int fd) {
  IpcConnection connection;
  socketPeerCredentials(fd, &connection.peer);
  try {
    Bytes request;
    while (readFrameInto(fd, request)) {
      if (!writeFrame(fd, handler_(connection, request))) break;
    }
  } catch (...) {
    // A request the handler could not make sense of ends its connection
    // only; the server goes on.
  }
  // Releases the session before taking the lock, so its cleanup cannot hold up other connections,
  // and before the close.
  connection.session.reset();
  std::lock_guard lock(connectionsMutex_);
  // Removing the descriptor and closing it happen under one lock; otherwise stop could shut down a
  // reused number.
  connectionFds_.erase(id);
  finished_.push_back(id);
  ::close(fd);
}

IpcClient::IpcClient(std::filesystem::path socketPath) : path_(std::move(socketPath)) {}

IpcClient::~IpcClient() { disconnect(); }

bool IpcClient::ensureConnected() {
  // Between calls the server sends nothing: a connection that reads as
  // ready has been closed by its server (one that stopped, perhaps since
  // restarted), so the call goes on a new one.
  if (fd_ >= 0) {
    pollfd idle{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&idle, 1, 0) != 0) disconnect();
  }
  if (fd_ < 0) fd_ = connectTo(path_);
  return fd_ >= 0;
}

void IpcClient::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<Bytes> IpcClient::call(const Bytes& request) {
  // Held for the whole exchange: replies carry no request id, so interleaved calls could receive
  // each other's answers.
  std::lock_guard lock(mutex_);
  if (!ensureConnected()) return std::nullopt;
  if (!writeFrame(fd_, request)) {
    disconnect();
    return std::nullopt;
  }
  auto reply = readFrame(fd_);
  // No reply does not mean that nothing happened: the server may have run the request before the
  // connection broke.
  if (!reply) disconnect();
  return reply;
}

CallReply callWithReply(IpcClient& client, const WireWriter& request, DWORD unavailableError) {
  CallReply reply;
  auto bytes = client.call(request.bytes());
  if (!bytes) {
    reply.error = unavailableError;
    return reply;
  }
  try {
    WireReader reader(*bytes);
    reply.ok = reader.u32() != 0;
    reply.error = reader.u32();
    const size_t rest = reader.remaining();
    // Whatever follows the two leading numbers is the payload; it is copied because bytes ends
    // with this function.
    const uint8_t* p = reader.take(rest);
    reply.payload.assign(p, p + rest);
  } catch (const WireError&) {
    // Replaces the whole reply, since ok may already be set: a 6-byte answer yields the first
    // number and throws on the second.
    reply = CallReply{false, RPC_S_CALL_FAILED, {}};
  }
  return reply;
}

Bytes successReply(const WireWriter& results) {
  WireWriter w;
  // Eight bytes of header, then the results unchanged, so 4 bytes of results make a 12-byte reply.
  w.u32(TRUE).u32(ERROR_SUCCESS).raw(results.bytes().data(), results.bytes().size());
  return w.take();
}

Bytes failureReply(DWORD error) {
  WireWriter w;
  w.u32(FALSE).u32(error);
  return w.take();
}

}  // namespace platform
