#include "client/huxservice/print_socket.h"

#include <algorithm>
#include <climits>

#include "common/ip_address.h"

namespace client {
namespace {

constexpr int kCloseDrainBlock = 512;

INT pollTimeout(std::chrono::milliseconds timeout) {
  return static_cast<INT>(std::min<long long>(std::max<long long>(timeout.count(), 0), INT_MAX));
}

}  // namespace

PrintSocket::PrintSocket(std::chrono::milliseconds closeTimeout) : closeTimeout_(closeTimeout) { init(); }

PrintSocket::~PrintSocket() {
  close();
  for (; winsockStarts_ > 0; --winsockStarts_) WSACleanup();
}

bool PrintSocket::init() {
  WSADATA data;
  const WORD version = MAKEWORD(2, 0);
  if (WSAStartup(version, &data) != 0) return false;
  if (data.wVersion != version) {
    WSACleanup();
    return false;
  }
  ++winsockStarts_;
  return true;
}

void PrintSocket::close() {
  if (socket_ == INVALID_SOCKET) return;
  // The device reads to the end of the stream, then closes its side; what it
  // still sends (status text, acknowledgements) is read and dropped, so that
  // the connection ends in order instead of with a reset.
  shutdown(socket_, SD_SEND);
  char discard[kCloseDrainBlock];
  for (;;) {
    if (closeTimeout_.count() != 0 && !waitReadable(closeTimeout_)) break;
    if (recv(socket_, discard, sizeof discard, 0) <= 0) break;
  }
  closeNow();
}

void PrintSocket::closeNow() {
  if (socket_ == INVALID_SOCKET) return;
  closesocket(socket_);
  socket_ = INVALID_SOCKET;
}

int PrintSocket::connect(const std::string& host, uint16_t port) {
  closeNow();
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  socket_ = s;
  // The device is reached over IPv4 only: an IPv6 address has no IPv4
  // number, and connecting to 0.0.0.0 instead would reach this computer.
  const velmora::network::IPAddress address(host);
  if (host.empty() || address.isUnspecified() || address.toIPv4Number() == 0) {
    closeNow();
    return kPrintAddressUnusable;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = address.toIPv4Number();
  if (::connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    const int error = WSAGetLastError();
    closeNow();
    return error;
  }
  return 0;
}

int PrintSocket::write(const char* bytes, int count) {
  if (socket_ == INVALID_SOCKET) return -1;
  const int sent = send(socket_, bytes, count, 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

bool PrintSocket::setBlocking(bool blocking) {
  if (socket_ == INVALID_SOCKET) return false;
  ULONG nonBlocking = blocking ? 0 : 1;
  return ioctlsocket(socket_, FIONBIO, &nonBlocking) == 0;
}

int PrintSocket::read(char* buffer, int size) {
  if (socket_ == INVALID_SOCKET) return -1;
  const int got = recv(socket_, buffer, size, 0);
  return got == SOCKET_ERROR ? -1 : got;
}

bool PrintSocket::waitReadable(std::chrono::milliseconds timeout) { return waitFor(POLLRDNORM, timeout); }

bool PrintSocket::waitWritable(std::chrono::milliseconds timeout) { return waitFor(POLLWRNORM, timeout); }

bool PrintSocket::waitFor(SHORT events, std::chrono::milliseconds timeout) {
  if (socket_ == INVALID_SOCKET) return false;
  WSAPOLLFD entry{socket_, events, 0};
  if (WSAPoll(&entry, 1, pollTimeout(timeout)) <= 0) return false;
  // A closed or failed connection counts as readable: the read that follows
  // tells which.
  return (entry.revents & (events | POLLHUP | POLLERR)) != 0 && (entry.revents & POLLNVAL) == 0;
}

}  // namespace client
