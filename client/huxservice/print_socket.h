// A thin blocking TCP client for talking to a printing device: connect,
// single sends and receives, readiness waits, and a graceful close that lets
// the device read everything before the connection goes.
#pragma once

#include <winsock2.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace client {

// PrintSocket::connect's result for an address that cannot be used: empty,
// unresolvable, unspecified, or not IPv4.
inline constexpr int kPrintAddressUnusable = 12;

class IPrintSocket {
 public:
  virtual ~IPrintSocket() = default;
  virtual bool init() = 0;
  virtual void close() = 0;
  virtual int connect(const std::string& host, uint16_t port) = 0;
  virtual int write(const char* bytes, int count) = 0;
  virtual bool setBlocking(bool blocking) = 0;
  virtual int read(char* buffer, int size) = 0;
  virtual bool waitReadable(std::chrono::milliseconds timeout) = 0;
  virtual bool waitWritable(std::chrono::milliseconds timeout) = 0;
};

class PrintSocket : public IPrintSocket {
 public:
  // closeTimeout bounds each wait of the close for the device's last bytes;
  // 0 blocks in each read instead.
  explicit PrintSocket(std::chrono::milliseconds closeTimeout);
  ~PrintSocket() override;
  PrintSocket(const PrintSocket&) = delete;
  PrintSocket& operator=(const PrintSocket&) = delete;

  // Starts Winsock asking for version 2.0; true only when exactly 2.0 is
  // granted. Every successful start is released when the socket goes.
  bool init() override;
  // Nothing without a socket. Else shuts the sending side down, reads and
  // discards what the device still sends until it closes, a read fails or a
  // wait runs out, and closes the socket.
  void close() override;
  // 0 connected; -1 no socket could be made; kPrintAddressUnusable; else the
  // Winsock error of the connect, the socket then closed.
  int connect(const std::string& host, uint16_t port) override;
  // One send: the count sent, or -1 (WSAGetLastError tells why; a
  // non-blocking socket that is full gives WSAEWOULDBLOCK).
  int write(const char* bytes, int count) override;
  // Blocking is the state after connect.
  bool setBlocking(bool blocking) override;
  // One receive: the count, 0 when the device closed, -1 on error.
  int read(char* buffer, int size) override;
  // True when the socket became readable (or writable) within the time-out;
  // false on time-out, error, or without a socket.
  bool waitReadable(std::chrono::milliseconds timeout) override;
  bool waitWritable(std::chrono::milliseconds timeout) override;

  bool isConnected() const { return socket_ != INVALID_SOCKET; }

 private:
  bool waitFor(SHORT events, std::chrono::milliseconds timeout);
  void closeNow();

  SOCKET socket_ = INVALID_SOCKET;
  std::chrono::milliseconds closeTimeout_;
  int winsockStarts_ = 0;
};

}  // namespace client
