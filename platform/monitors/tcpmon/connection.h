// A TCP connection to a printer, with Win32 error codes for what goes wrong.
#pragma once

#include <wintypes.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tcpmon {

class Connection {
 public:
  // Resolves the address (a host name or an IP address) and connects.
  // Nothing, with the error in *error: ERROR_BAD_NET_NAME for a name that
  // does not resolve, ERROR_CONNECTION_REFUSED, ERROR_HOST_UNREACHABLE,
  // ERROR_NETWORK_UNREACHABLE or ERROR_TIMEOUT.
  static std::unique_ptr<Connection> open(const std::u16string& address, uint16_t port, DWORD* error);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends every byte; *sent gets what went out. ERROR_NETNAME_DELETED when
  // the printer has gone.
  bool sendAll(const void* data, size_t size, DWORD* error, size_t* sent = nullptr);
  // One byte from the printer, waiting up to the answer time-out.
  bool receiveByte(uint8_t* byte, DWORD* error);
  // What the printer has sent so far, without waiting: 0 when nothing has.
  size_t receiveAvailable(void* buffer, size_t size);
  // Ends the sending side and waits a while for the printer to close its
  // side; false when the connection breaks or the printer resets it, since
  // the last bytes may then be lost.
  bool finish(DWORD* error);

 private:
  explicit Connection(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tcpmon
