/*
 * Runs one TCP socket over Winsock: it connects with a time limit, moves message batches and
 * blocks, and accepts incoming connections. sendMessages swaps queue_ out and writes it as one
 * buffer; getMessages clears queue_, checks what arrives and refills it through addMessage, and
 * getMessageIX takes messages out by type. These exchanges rest on sendAll and receive, which wait
 * with WSAPoll because the first receive leaves the socket non-blocking. The closing paths
 * exchange socket_ for INVALID_SOCKET, so one handle is not closed twice. A connection must be
 * opened or adopted before bytes can move; acceptConnection needs a successful listen first.
 */
#include "common/trans/trans.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <thread>

#include "common/ip_address.h"

namespace trans {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Guards g_timeouts. Both accessors copy the whole struct under this lock, so a reader cannot see
// a half-written set.
std::mutex g_timeoutsMutex;
Timeouts g_timeouts;

// Writes the low byte first whatever the host's byte order: 128000 (0x0001F400) becomes 00 F4 01
// 00.
void putLe32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Inverse of putLe32. The bytes are widened before the shift, because at[3] << 24 on a promoted
// int could reach the sign bit.
uint32_t le32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
         (static_cast<uint32_t>(at[3]) << 24);
}

// FIONBIO takes 1 for non-blocking, hence the inverted flag.
bool setBlocking(SOCKET s, bool blocking) {
  ULONG mode = blocking ? 0 : 1;
  return ioctlsocket(s, FIONBIO, &mode) == 0;
}

// Milliseconds left until the deadline, rounded up, for WSAPoll.
int pollWait(Clock::time_point deadline) {
  // Rounding up matters to receive, which takes 0 as time-out: 0.4 ms left gives 1, not 0. A
  // deadline already passed is clamped to 0, since WSAPoll would wait without limit on a negative
  // value.
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// A negative timeoutMs waits without limit. True can also mean an error or hang-up, which WSAPoll
// reports unasked, so the caller learns the real state from its next send or recv. False covers
// both a time-out and a failed poll.
bool waitFor(SOCKET s, SHORT events, int timeoutMs) {
  WSAPOLLFD p{s, events, 0};
  return WSAPoll(&p, 1, timeoutMs) > 0;
}

void pause(milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace

Timeouts defaultTimeouts() {
  std::lock_guard lock(g_timeoutsMutex);
  return g_timeouts;
}

// Affects transports constructed afterwards; existing ones keep the copy they took in their
// constructor.
void setDefaultTimeouts(const Timeouts& timeouts) {
  std::lock_guard lock(g_timeoutsMutex);
  g_timeouts = timeouts;
}

CTrans::CTrans() : timeouts_(defaultTimeouts()) {}

CTrans::CTrans(const std::string& localBindAddress) : localBindAddress_(localBindAddress), timeouts_(defaultTimeouts()) {}

CTrans::CTrans(const std::string& serverAddress, uint16_t port)
    : serverAddress_(serverAddress), port_(port), timeouts_(defaultTimeouts()) {}

// Takes ownership: the destructor closes the socket. receivesNonBlocking_ starts false whatever
// mode the socket is in, so the first receive sets the mode itself.
CTrans::CTrans(SOCKET acceptedSocket) : socket_(acceptedSocket), timeouts_(defaultTimeouts()) {}

CTrans::~CTrans() { iSocketClose(); }

// The flag belongs to the object, so each transport that connects or listens makes its own
// WSAStartup call. It must come before the first socket call.
void CTrans::startWinsock() {
  if (winsockStarted_) return;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 0), &data) != 0) throw ProtocolError("WSAStartup failed");
  winsockStarted_ = true;  // never stopped: other transports of the process may still use it
}

// ---------------------------------------------------------------------------
// Connecting and closing

bool CTrans::openConnection(int timeoutSeconds, const LogCallback& log) {
  // Zero and negative values both select the default. The LL factor keeps the multiplication from
  // overflowing an int.
  const milliseconds timeout = timeoutSeconds > 0 ? milliseconds(timeoutSeconds * 1000LL) : timeouts_.connectDefault;
  return iSocketConnect(timeout, log);
}

// Connects in non-blocking mode so that WSAPoll can enforce the time-out, then returns the socket
// to blocking mode. An earlier connection is closed first, even if the new one then fails.
bool CTrans::iSocketConnect(milliseconds timeout, const LogCallback& log) {
  startWinsock();
  iSocketClose();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    logTo(log, "CTrans::iSocketConnect socket()", WSAGetLastError(), LogLevel::Error);
    return false;
  }
  // Stored before the name is resolved: if resolve throws, the socket still belongs to the object
  // and is released by the next close or the destructor.
  socket_ = s;
  const std::string where = " (" + serverAddress_ + ")";

  // Only an IPv4 address is bound: an IPv6 one has no IPv4 number, and
  // binding 0.0.0.0 in its place would pretend to a choice that was not made.
  const std::uint32_t localNumber =
      localBindAddress_.empty() ? 0 : velmora::network::IPAddress(localBindAddress_).toIPv4Number();
  if (localNumber != 0) {
    // The zeroed port lets the system pick one. The address number goes in without htonl, so it
    // has to be in network byte order already.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = localNumber;
    // Not checked: when the bind fails the connection leaves from any address.
    ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }

  // A name that cannot be resolved throws to the caller.
  const velmora::network::IPAddress address = velmora::network::IPAddress::resolve(serverAddress_);
  if (address.isUnspecified() || address.toIPv4Number() == 0) {
    logTo(log, "CTrans::iSocketConnect  failed" + where, 0, LogLevel::Warning);
    closeAfterFailedConnect();
    return false;
  }
  if (!setBlocking(s, false)) {
    logTo(log, "CTrans::iSocketConnect ioctlsocket connect failed" + where, 0, LogLevel::Warning);
    closeAfterFailedConnect();
    return false;
  }

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port_);
  peer.sin_addr.s_addr = address.toIPv4Number();
  if (::connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    // A non-blocking connect normally reports WSAEWOULDBLOCK, meaning it is under way; other
    // errors are final. A connect that succeeds at once skips the wait.
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) {
      logTo(log, "CTrans::iSocketConnect connect failed" + where, error, LogLevel::Warning);
      closeAfterFailedConnect();
      return false;
    }
    WSAPOLLFD p{s, POLLWRNORM, 0};
    const int ready = WSAPoll(&p, 1, static_cast<int>(std::min<long long>(timeout.count(), INT_MAX)));
    int soError = 0;
    int length = sizeof soError;
    if (ready > 0) getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
    const char* failure = nullptr;
    int code = WSAGetLastError();
    if (ready < 0) {
      failure = "CTrans::iSocketConnect select failed";
    } else if (ready == 0) {
      failure = "CTrans::iSocketConnect select timeout";
    } else if (soError != 0 || (p.revents & (POLLERR | POLLHUP))) {
      // The host reports a failed connect as writable with an error.
      failure = "CTrans::iSocketConnect FD_ISSET Err";
      // The outcome of a connect that ran in the background is kept in SO_ERROR, not in the
      // thread's last error.
      code = soError;
    } else if (!(p.revents & POLLWRNORM)) {
      failure = "CTrans::iSocketConnect FD_ISSET writefds failed";
    }
    if (failure) {
      logTo(log, failure + where, code, LogLevel::Warning);
      closeAfterFailedConnect();
      return false;
    }
  }
  // Matches receivesNonBlocking_, which iSocketClose reset to false. Until the first receive,
  // sends on this connection block inside send itself.
  if (!setBlocking(s, true)) {
    logTo(log, "CTrans::iSocketConnect ioctlsocket FIONBIO failed" + where, WSAGetLastError(), LogLevel::Warning);
    closeAfterFailedConnect();
    return false;
  }
  return true;
}

void CTrans::closeAfterFailedConnect() {
  const SOCKET s = socket_.exchange(INVALID_SOCKET);
  receivesNonBlocking_ = false;
  if (s == INVALID_SOCKET) return;
  ::shutdown(s, SD_BOTH);
  closesocket(s);
}

bool CTrans::closeConnection() { return iSocketClose(); }

bool CTrans::iSocketClose() {
  // The exchange hands the descriptor to a single caller: a second close, or the destructor after
  // a close, finds INVALID_SOCKET and has nothing to do.
  const SOCKET s = socket_.exchange(INVALID_SOCKET);
  receivesNonBlocking_ = false;
  if (s == INVALID_SOCKET) return true;
  setBlocking(s, true);
  // Only a transient failure is worth another try; a connection that is
  // gone or was never made will not shut down however long we wait.
  for (int failures = 0; ::shutdown(s, SD_RECEIVE) != 0 && failures < 10; ++failures) {
    const int error = WSAGetLastError();
    if (error != WSAEINTR && error != WSAEINPROGRESS && error != WSAENOBUFS) break;
    // Runs at most ten times; an eleventh failed shutdown ends the loop and the socket is closed
    // anyway.
    pause(timeouts_.closeRetry);
  }
  closesocket(s);  // once: the descriptor is released even when this fails
  return true;
}

// ---------------------------------------------------------------------------
// The message queue

void CTrans::addMessage(TransMessagePtr message) {
  // sendMessages and getMessageIX dereference queued entries without a null check, so null is
  // refused here. Messages parsed by getMessages pass through the same gate.
  if (!message || !message->isRewound()) throw ProtocolError("Attempting to store a non rewinded message");
  queue_.push_back(std::move(message));
}

// Searches from the oldest entry, so messages of one type come out in arrival order and the others
// keep their places. Returns null when the type is not queued.
TransMessagePtr CTrans::getMessageIX(uint8_t type) {
  const auto it = std::find_if(queue_.begin(), queue_.end(), [&](const TransMessagePtr& m) { return m->type() == type; });
  if (it == queue_.end()) return nullptr;
  TransMessagePtr message = std::move(*it);
  // Has to follow the move: the emptied slot would otherwise be dereferenced by the next search.
  queue_.erase(it);
  return message;
}

// Plain sum of the byte values: 1, 2, 255 gives 258, and no data gives 0. The largest batch,
// 128000 bytes of 255, sums to 32640000, so a batch cannot overflow the 32 bits.
uint32_t CTrans::checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += data[i];
  return sum;
}

// ---------------------------------------------------------------------------
// Sending and receiving bytes

bool CTrans::sendAll(const void* data, size_t size, size_t* sent) {
  const SOCKET s = socket_;
  size_t done = 0;
  bool ok = s != INVALID_SOCKET;
  const auto* p = static_cast<const char*>(data);
  while (ok && done < size) {
    // send takes its length as an int, so one call is offered at most 1 GiB.
    const int piece = static_cast<int>(std::min<size_t>(size - done, 1u << 30));
    const int result = ::send(s, p + done, piece, 0);
    if (result > 0) {
      done += static_cast<size_t>(result);
    } else if (result == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      // The socket was left non-blocking by a receive; wait for room.
      const auto deadline = Clock::now() + timeouts_.receive;
      // The deadline is new for each stall, so the limit applies to a peer that takes nothing, not
      // to the whole transfer. A wait that runs out ends the loop with ok false.
      ok = waitFor(s, POLLWRNORM, pollWait(deadline));
    } else {
      ok = false;
    }
  }
  // Also set on failure; sendMessages uses it to find the part that was hit, and sendBlock to keep
  // its progress right.
  if (sent) *sent = done;
  return ok;
}

int CTrans::receive(void* buffer, size_t n, milliseconds timeout, size_t* received) {
  const SOCKET s = socket_;
  if (s == INVALID_SOCKET) throw ProtocolError("iGetData(): Socket operation on invalid socket");
  // Receives keep the socket non-blocking: switching it back after every
  // read would cost two system calls per chunk, and sends wait for room
  // themselves.
  if (!receivesNonBlocking_) receivesNonBlocking_ = setBlocking(s, false);
  // One deadline covers the whole request, so a peer that trickles single bytes cannot extend it.
  const auto deadline = Clock::now() + timeout;
  auto* p = static_cast<char*>(buffer);
  size_t got = 0;
  // The count is returned as an int, so larger requests are shortened to what it can hold.
  n = std::min<size_t>(n, INT_MAX);
  while (got < n) {
    const int result = ::recv(s, p + got, static_cast<int>(n - got), 0);
    if (result > 0) {
      got += static_cast<size_t>(result);
      continue;
    }
    if (result == 0) break;  // the peer closed: what arrived is all there is
    const int error = WSAGetLastError();
    // A reset counts as the end of the stream, like an orderly close: the caller gets a short
    // count, not -1.
    if (error == WSAECONNRESET || error == WSAECONNABORTED) break;
    if (error != WSAEWOULDBLOCK) {
      if (received) *received = 0;
      return -1;
    }
    // -1 makes WSAPoll wait without limit and stays in place when the time-out is 0. The deadline
    // is looked at after recv has found nothing, so bytes already waiting are taken even when it
    // has passed.
    int waitMs = -1;
    if (timeout.count() > 0) {
      waitMs = pollWait(deadline);
      if (waitMs == 0) {
        if (received) *received = got;
        return -2;
      }
    }
    // The result is not needed: the next recv reports data, close or error, and the deadline check
    // above handles a time-out.
    waitFor(s, POLLRDNORM, waitMs);
  }
  if (received) *received = got;
  return static_cast<int>(got);
}

int CTrans::iGetData(void* buffer, size_t n, int timeoutSeconds, size_t* received) {
  // Zero passes through and means no limit, unlike in openConnection, where it selects the
  // default.
  const milliseconds timeout = timeoutSeconds < 0 ? timeouts_.receive : milliseconds(timeoutSeconds * 1000LL);
  return receive(buffer, n, timeout, received);
}

int CTrans::iGetAll(void* buffer, size_t n) {
  // A short read, a time-out and a socket error all become -1 here; iGetData tells them apart.
  const int result = iGetData(buffer, n);
  return result == static_cast<int>(n) ? result : -1;
}

bool CTrans::receiveAll(void* buffer, size_t n, milliseconds timeout) {
  return receive(buffer, n, timeout, nullptr) == static_cast<int>(n);
}

bool CTrans::readByte(uint8_t* value) { return receiveAll(value, 1, timeouts_.receive); }

// Skips bytes in pieces so that the buffer stays small: 25000 is read as 10000, 10000 and 5000.
// Each piece gets the full receive time-out, and a count of 0 succeeds without reading.
bool CTrans::discard(uint64_t count) {
  std::vector<uint8_t> sink(std::min<uint64_t>(count, kChunkSize));
  while (count > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(count, kChunkSize));
    if (!receiveAll(sink.data(), want, timeouts_.receive)) return false;
    count -= want;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Batches

bool CTrans::sendMessages(const LogCallback& log) {
  // Swapping first empties the queue on every outcome, so a batch that is refused or fails to send
  // is not kept for another try.
  std::deque<TransMessagePtr> batch;
  batch.swap(queue_);
  size_t dataLength = 0;
  for (const auto& m : batch) dataLength += m->size();
  // The receiver could not count more messages nor take more data.
  if (batch.size() > kMaxBatchMessages) {
    logTo(log, "CTrans::sendMessages more than 255 messages in one batch", 0, LogLevel::Warning);
    return false;
  }
  if (dataLength > HUX_MAX_MESSAGE_SIZE) {
    logTo(log, "CTrans::sendMessages batch data larger than HUX_MAX_MESSAGE_SIZE", 0, LogLevel::Warning);
    return false;
  }
  if (socket_.load() == INVALID_SOCKET) return false;

  // count, length and checksum, then the data, in one buffer and one send.
  constexpr size_t kHeader = 9;
  // Layout: count at 0, data length at 1 to 4, checksum at 5 to 8, messages from 9. An empty queue
  // still sends these nine bytes.
  std::vector<uint8_t> wire(kHeader + dataLength);
  size_t at = kHeader;
  for (const auto& m : batch) {
    if (m->cutFields() > 0)
      logTo(log, "CTrans::sendMessages a string field was cut to fit its 16-bit length", 0, LogLevel::Warning);
    std::copy(m->data(), m->data() + m->size(), wire.begin() + static_cast<ptrdiff_t>(at));
    at += m->size();
  }
  wire[0] = static_cast<uint8_t>(batch.size());
  batch.clear();
  putLe32(&wire[1], static_cast<uint32_t>(dataLength));
  // Set before sending, so lastChecksum() describes this batch even if the send fails.
  lastChecksum_ = checksum(wire.data() + kHeader, dataLength);
  putLe32(&wire[5], lastChecksum_);

  // A failure is logged for the part it hit; what follows is still tried.
  struct Part {
    size_t end;
    const char* failure;
  };
  // Each end is the offset just past the part. In an empty batch the last two both end at 9, and
  // the search then stops at the checksum entry.
  const Part parts[] = {{1, "CTrans::sendMessages send message count failed"},
                        {5, "CTrans::sendMessages send message size failed"},
                        {9, "CTrans::sendMessages send message checksum failed"},
                        {wire.size(), "CTrans::sendMessages send message data failed"}};
  bool ok = true;
  size_t position = 0;
  while (position < wire.size()) {
    size_t sent = 0;
    if (sendAll(wire.data() + position, wire.size() - position, &sent)) break;
    const int error = WSAGetLastError();
    position += sent;
    // sendAll fails only with bytes left over, so position is below wire.size() and a part is
    // always found. Example: a failure after 2 bytes gives position 2, which lies in the size part
    // ending at 5, and the loop goes on at 5.
    const Part& part = *std::find_if(std::begin(parts), std::end(parts), [&](const Part& p) { return position < p.end; });
    logTo(log, part.failure, error, LogLevel::Warning);
    ok = false;
    position = part.end;
  }
  return ok;
}

bool CTrans::getMessages(const LogCallback& log, const std::string& prefix) {
  // Checked first because receive throws without a socket. The queue is left as it was in this
  // case.
  if (socket_.load() == INVALID_SOCKET) return false;
  queue_.clear();
  const bool logging = log && !prefix.empty();
  auto note = [&](const char* text, int code) {
    if (logging) log(prefix + text, code, LogLevel::Warning);
  };
  auto stepStart = Clock::now();
  // Measures the time since the previous step and restarts the clock, so a slow step is not
  // charged to the ones after it.
  auto timed = [&](const char* format) {
    const auto now = Clock::now();
    if (logging && now - stepStart >= timeouts_.slowStep) {
      char text[128];
      std::snprintf(text, sizeof text, format,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now - stepStart).count()));
      log(prefix + text, WSAGetLastError(), LogLevel::Warning);
    }
    stepStart = now;
  };

  // The header fields use the batchField time-out and the data uses the receive one. A failure in
  // the header, or a length that is too large, sends the reply text; later failures just return
  // false.
  uint8_t count = 0;
  if (!receiveAll(&count, 1, timeouts_.batchField)) {
    note(" CTrans::getMessages get message count failed", WSAGetLastError());
    sendUnknownCommandReply();
    return false;
  }
  timed(" CTrans::getMessages get message count lasted %lld seconds");
  uint8_t field[4];
  if (!receiveAll(field, 4, timeouts_.batchField)) {
    note(" CTrans::getMessages get message len failed", WSAGetLastError());
    sendUnknownCommandReply();
    return false;
  }
  const uint32_t length = le32(field);
  timed(" CTrans::getMessages get message len lasted %lld seconds");
  if (!receiveAll(field, 4, timeouts_.batchField)) {
    note(" CTrans::getMessages get checksum failed", WSAGetLastError());
    sendUnknownCommandReply();
    return false;
  }
  const uint32_t expected = le32(field);
  timed(" CTrans::getMessages get message checksum lasted %lld seconds");
  // Must come before the resize, so that the announced length cannot cause an allocation above the
  // limit.
  if (length > HUX_MAX_MESSAGE_SIZE) {
    note(" CTrans::getMessages raw_total_data_len > HUX_MAX_MESSAGE_SIZE", 0);
    sendUnknownCommandReply();
    return false;
  }
  std::vector<uint8_t> data;
  try {
    data.resize(length);
  } catch (const std::bad_alloc&) {
    note(" CTrans::getMessages failed to allocate buffer", 0);
    return false;
  }
  if (!receiveAll(data.data(), length, timeouts_.receive)) {
    note(" CTrans::getMessages get raw data failed", WSAGetLastError());
    return false;
  }
  timed(" CTrans::getMessages get raw data lasted %lld seconds");
  // The announced bytes have been read by now, so after a mismatch the stream stands just behind
  // this batch.
  if (checksum(data.data(), length) != expected) {
    note(" CTrans::getMessages checksum error", 0);
    return false;
  }
  // Messages lie back to back and size() gives the step to the next: sizes 5 and 7 are parsed at
  // offsets 0 and 5. If parse throws, the messages before it stay in the queue.
  size_t offset = 0;
  for (unsigned i = 0; i < count; ++i) {
    auto message = std::make_unique<CTransMessage>();
    message->parse(data.data() + offset, length - offset);  // throws when it does not fit
    offset += message->size();
    addMessage(std::move(message));
  }
  return true;
}

void CTrans::setUnknownCommandReply(const std::string& text) {
  replyText_ = text.substr(0, kMaxReplyTextLength);
}

void CTrans::sendUnknownCommandReply() {
  // The default is stored, not just sent, so unknownCommandReply() returns it from then on.
  if (replyText_.empty()) replyText_ = kDefaultUnknownCommandReply;
  // The NUL becomes part of the string's size and is sent; with the 127-character cut the reply is
  // at most 128 bytes.
  const std::string wire = replyText_ + '\0';
  sendAll(wire.data(), wire.size());  // nothing is expected back
}

std::string CTrans::getPeerAddress() const {
  const SOCKET s = socket_;
  if (s == INVALID_SOCKET) return {};
  sockaddr_in peer{};
  int length = sizeof peer;
  // A listening socket has no peer, so getpeername fails and the result is empty.
  if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) return {};
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) ? text : std::string();
}

// Useful after listen with port 0, where the system picks the port.
uint16_t CTrans::localPort() const {
  const SOCKET s = socket_;
  if (s == INVALID_SOCKET) return 0;
  sockaddr_in local{};
  int length = sizeof local;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

// ---------------------------------------------------------------------------
// Listening

int CTrans::listen(const std::string& host, uint16_t port, const std::string& replyText) {
  startWinsock();
  setUnknownCommandReply(replyText.empty() ? kDefaultListeningReply : replyText);
  iSocketClose();
  // Held in a local until it listens, so a failed listen leaves socket_ invalid and has one handle
  // to close.
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  setBlocking(s, false);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  // inet_pton reads dotted addresses and resolves no names, so a host like "localhost" gives
  // kBindFailed.
  if (inet_pton(AF_INET, host.c_str(), &local.sin_addr) != 1 ||
      ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    closesocket(s);
    return kBindFailed;
  }
  if (::listen(s, SOMAXCONN) != 0) {
    closesocket(s);
    return kListenFailed;
  }
  // Cleared before the socket is published: a stopListening() that sees the new socket then cannot
  // have its flag overwritten.
  stopped_ = false;
  socket_ = s;
  return kListening;
}

SOCKET CTrans::acceptConnection() {
  while (!stopped_) {
    const SOCKET listening = socket_;
    if (listening == INVALID_SOCKET) return INVALID_SOCKET;  // closed: nothing will arrive
    // listen leaves the socket non-blocking; accept has to block here, or the loop would keep
    // polling at the retry interval.
    setBlocking(listening, true);
    const SOCKET accepted = ::accept(listening, nullptr, nullptr);
    if (accepted != INVALID_SOCKET) {
      // A connection that arrives during the stop is closed here, as the caller expects no more
      // sockets.
      if (stopped_) {
        closesocket(accepted);
        break;
      }
      setBlocking(accepted, false);
      return accepted;
    }
    if (stopped_) break;
    pause(timeouts_.acceptRetry);
  }
  return INVALID_SOCKET;
}

void CTrans::stopListening() {
  // Set before the shutdown, so that an accept that returns because of it finds the flag and
  // leaves the loop. The descriptor stays in socket_ until the transport is closed.
  stopped_ = true;
  const SOCKET s = socket_;
  if (s != INVALID_SOCKET) ::shutdown(s, SD_BOTH);  // wakes a blocked accept
}

// ---------------------------------------------------------------------------
// Block transfer:  u32 L ->  <- low byte of L  L bytes ->  <- 1 received / 2 failed

bool CTrans::sendBlock(const uint8_t* bytes, uint32_t length) {
  // An empty block is refused before anything is sent, so the peer sees no exchange at all.
  if (length == 0 || bytes == nullptr) return false;
  progress_ = 0;
  uint8_t header[4];
  putLe32(header, length);
  uint8_t answer = 0;
  if (!sendAll(header, sizeof header) || !readByte(&answer)) return false;  // the value is not checked
  for (uint32_t sent = 0; sent < length;) {
    const size_t piece = std::min<size_t>(length - sent, kChunkSize);
    size_t done = 0;
    const bool ok = sendAll(bytes + sent, piece, &done);
    sent += static_cast<uint32_t>(done);
    progress_ += done;
    // Leaves the loop but still reads the answer below, which must be 1 for success.
    if (!ok) break;
  }
  return readByte(&answer) && answer == 1;
}

bool CTrans::receiveBlock(std::vector<uint8_t>& block) {
  progress_ = 0;
  uint8_t header[4];
  if (!receiveAll(header, sizeof header, timeouts_.receive)) return false;
  const uint32_t length = le32(header);
  // The sender waits for this byte before it sends data. A length of 25000 (0x61A8) is answered
  // with 0xA8.
  sendByte(static_cast<uint8_t>(length & 0xFF));
  // Grows with what arrives, never by what the peer announces.
  std::vector<uint8_t> data;
  data.reserve(std::min<size_t>(length, kChunkSize));
  while (data.size() < length) {
    const size_t want = std::min<size_t>(length - data.size(), kChunkSize);
    const size_t start = data.size();
    data.resize(start + want);
    if (!receiveAll(data.data() + start, want, timeouts_.receive)) {
      sendByte(2);
      return false;
    }
    progress_ += want;
  }
  sendByte(1);
  // The caller's vector is replaced only here, after all bytes arrived; on failure it keeps its
  // old content. A length of 0 skips the loop and succeeds with an empty block.
  block = std::move(data);
  return true;
}

void CTrans::drain() {
  std::vector<uint8_t> sink(kChunkSize);
  // Goes on while full chunks arrive; the first short read, time-out or error ends it. Without a
  // socket, receive throws.
  while (receive(sink.data(), sink.size(), timeouts_.receive, nullptr) == static_cast<int>(sink.size())) {
  }
}

}  // namespace trans
