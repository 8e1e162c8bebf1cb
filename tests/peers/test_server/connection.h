// Plain TCP on loopback for the peer, over the host's sockets (the peer is
// test tooling, not Windows code). Reads give up after a generous limit so a
// broken test fails instead of hanging; no test depends on that limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "test_server/wire.h"

namespace peer {

inline constexpr std::chrono::milliseconds kHangGuard{20000};

class Connection {
 public:
  Connection() = default;
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection();
  Connection(Connection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Connection& operator=(Connection&& other) noexcept;

  // A blocking connection to 127.0.0.1:port; an empty Connection on failure.
  static Connection connectTo(uint16_t port);
  bool isOpen() const { return fd_ >= 0; }

  bool write(const Bytes& bytes);
  bool write(const void* data, size_t size);
  // Exactly n bytes, else false (closed, reset or the hang guard).
  bool readExact(void* buffer, size_t n);
  std::optional<Bytes> read(size_t n);
  std::optional<uint8_t> readByte();
  // Everything until the peer closes.
  Bytes readUntilClose();
  // True when the peer closed without sending anything more.
  bool closedByPeer();

  // A batch: nothing when it does not arrive whole, or its checksum or
  // messages are wrong.
  std::optional<std::vector<Message>> readBatch();
  bool writeBatch(const std::vector<Message>& messages) { return write(encodeBatch(messages)); }

  void shutdownWrite();
  void close();
  // Closes with a reset instead of an orderly end: the other side's next
  // send fails.
  void reset();

 private:
  int fd_ = -1;
};

// A listening socket on 127.0.0.1, on the given port or a free one.
class Listener {
 public:
  explicit Listener(uint16_t port = 0);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  uint16_t port() const { return port_; }
  bool isListening() const { return fd_ >= 0; }
  // The next connection; empty once closed.
  Connection accept();
  // Wakes a blocked accept for good.
  void close();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Makes every file write of this process fail past the given size, as on a
// full disk (for a child process of a test).
void limitFileSizeOfThisProcess(size_t bytes);

// A port on which nothing listens (connects are refused), kept so for as
// long as the process lives.
uint16_t closedPort();

// A free port for a program under test to listen on, chosen where no other
// socket of the machine is handed it meanwhile.
uint16_t listenablePort();

// A port whose listener never answers a new connect (its queue is full), for
// connect time-outs. Lives as long as the object.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  uint16_t port_ = 0;
};

}  // namespace peer
