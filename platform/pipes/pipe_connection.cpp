/*
 * Carries bytes or whole messages over one connected Unix socket. Byte pipes go straight to recv
 * and send; on message pipes write splits data into marked records, and receiveMessage joins them
 * in message_, from which read hands out portions under readMutex_. The constructor takes the
 * peer's credentials first, since a server weighs the identity record that opens a client's
 * traffic against them. Failures return false with a Windows error derived from errno.
 */
#include "pipe_connection.h"

#include <errhandlingapi.h>
#include <winerror.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace platform::pipes {
namespace {

// Every record starts with one of these. A message larger than one record
// may be (a socket's send buffer caps records) travels as pieces.
constexpr unsigned char kLastPiece = 'M';
// Says that the message goes on in the next record, so receiveMessage keeps joining.
constexpr unsigned char kMorePieces = 'C';
constexpr size_t kPieceSize = 32 * 1024;

// The identity record: its marker, uid, session, logon id and the anonymous
// flag, little-endian. A client sends it before it hands out its handle, so
// the wait for it is short; a peer that sends none is taken as itself.
constexpr unsigned char kIdentityRecord = 'I';
// 18 bytes in all, with the fields at offsets 0, 1, 5, 9 and 17; the sender and the receiver below
// both rely on these.
constexpr size_t kIdentityRecordSize = 1 + 4 + 4 + 8 + 1;
constexpr int kIdentityWaitMilliseconds = 2000;

// Writes the low byte first whatever the host's byte order: 0x1234 in 4 bytes becomes 34 12 00 00.
void putLittleEndian(unsigned char* at, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t getLittleEndian(const unsigned char* at, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
  return value;
}

// peer comes from the socket, identity is only the client's claim. A refused claim is not an
// error: the connection goes on under the peer's own uid.
bool mayPresent(const PeerCredentials& peer, const Identity& identity) {
  return peer.uid == 0 || identity.anonymous || identity.uid == peer.uid;
}

bool fail(DWORD error) {
  SetLastError(error);
  return false;
}

DWORD readError(int error) {
  return error == ECONNRESET || error == ENOTCONN || error == EPIPE ? ERROR_BROKEN_PIPE : ERROR_READ_FAULT;
}

// The same lost connection that reads as ERROR_BROKEN_PIPE is ERROR_NO_DATA to a writer.
DWORD writeError(int error) {
  if (error == EPIPE || error == ECONNRESET || error == ENOTCONN) return ERROR_NO_DATA;
  if (error == EMSGSIZE || error == ENOBUFS || error == ENOMEM) return ERROR_NO_SYSTEM_RESOURCES;
  return ERROR_WRITE_FAULT;
}

}  // namespace

PipeConnection::PipeConnection(UniqueFd socket, bool messageType)
    : socket_(std::move(socket)), messageType_(messageType) {
  socketPeerCredentials(socket_.get(), &peer_);
}

// Static because the client calls it on the bare claimed socket, before a PipeConnection exists.
bool PipeConnection::presentIdentity(int socket) {
  const Identity identity = effectiveIdentity();
  unsigned char record[kIdentityRecordSize] = {kIdentityRecord};
  putLittleEndian(record + 1, identity.uid, 4);
  putLittleEndian(record + 5, identity.sessionId, 4);
  putLittleEndian(record + 9, identity.logonId, 8);
  record[17] = identity.anonymous ? 1 : 0;
  ssize_t n = 0;
  do {
    // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a SIGPIPE that could end the
    // process.
    n = ::send(socket, record, sizeof record, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof record);
}

void PipeConnection::receivePresentedIdentity() {
  pollfd waiting = {socket_.get(), POLLIN, 0};
  if (::poll(&waiting, 1, kIdentityWaitMilliseconds) != 1) return;
  unsigned char marker = 0;
  // Peeked, so that a first byte which is not an identity marker stays in the socket for read.
  if (::recv(socket_.get(), &marker, 1, MSG_PEEK) != 1 || marker != kIdentityRecord) return;
  unsigned char record[kIdentityRecordSize] = {};
  if (::recv(socket_.get(), record, sizeof record, MSG_WAITALL) != static_cast<ssize_t>(sizeof record)) return;
  Identity identity;
  identity.uid = static_cast<uint32_t>(getLittleEndian(record + 1, 4));
  identity.sessionId = static_cast<uint32_t>(getLittleEndian(record + 5, 4));
  identity.logonId = getLittleEndian(record + 9, 8);
  identity.anonymous = record[17] != 0;
  if (mayPresent(peer_, identity)) presented_ = identity;
}

PeerCredentials PipeConnection::presentedCredentials() const {
  PeerCredentials credentials = peer_;
  if (presented_) credentials.uid = presented_->uid;
  return credentials;
}

// A 10-byte message read 4 bytes at a time gives 4, 4 and 2. In message read mode the first two
// calls fail with ERROR_MORE_DATA although *got is 4; in byte read mode all three succeed.
bool PipeConnection::read(void* buffer, DWORD size, DWORD* got, bool messageRead) {
  *got = 0;
  std::lock_guard lock(readMutex_);
  if (!messageType_) return readStream(buffer, size, got);
  // The rest of a partly read message goes out before another is received.
  if (!reading_ && !receiveMessage()) return false;
  const size_t left = message_.size() - readOffset_;
  const size_t count = std::min<size_t>(size, left);
  if (count) std::memcpy(buffer, message_.data() + readOffset_, count);
  readOffset_ += count;
  *got = static_cast<DWORD>(count);
  if (count < left) return messageRead ? fail(ERROR_MORE_DATA) : true;
  reading_ = false;
  return true;
}

bool PipeConnection::readStream(void* buffer, DWORD size, DWORD* got) {
  // A recv of zero bytes returns 0, which would be taken for the peer's end below.
  if (size == 0) return true;
  for (;;) {
    const ssize_t n = ::recv(socket_.get(), buffer, size, 0);
    if (n > 0) {
      *got = static_cast<DWORD>(n);
      return true;
    }
    if (n == 0) return fail(ERROR_BROKEN_PIPE);
    if (errno != EINTR) return fail(readError(errno));
  }
}

bool PipeConnection::receiveMessage() {
  message_.clear();
  for (;;) {
    // The record's length first, without taking it: a short buffer would cut it.
    ssize_t length = 0;
    unsigned char marker = 0;
    do {
      // MSG_TRUNC makes recv return the record's full length although the buffer holds one byte.
      length = ::recv(socket_.get(), &marker, 1, MSG_PEEK | MSG_TRUNC);
    } while (length < 0 && errno == EINTR);
    if (length == 0) return fail(ERROR_BROKEN_PIPE);  // every record has its marker
    if (length < 0) return fail(readError(errno));
    const size_t start = message_.size();
    // One byte less, because the marker lands in its own buffer; a record of length 1 adds no
    // data.
    message_.resize(start + static_cast<size_t>(length) - 1);
    iovec parts[2] = {{&marker, 1}, {message_.data() + start, static_cast<size_t>(length) - 1}};
    msghdr record = {};
    record.msg_iov = parts;
    record.msg_iovlen = 2;
    ssize_t n = 0;
    do {
      n = ::recvmsg(socket_.get(), &record, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return fail(n == 0 ? ERROR_BROKEN_PIPE : readError(errno));
    message_.resize(start + static_cast<size_t>(n) - 1);
    // An identity record that came after the server stopped waiting for it
    // is no message.
    if (marker == kIdentityRecord) {
      // Cuts back to the data held before this record, so pieces already joined survive.
      message_.resize(start);
      continue;
    }
    if (marker != kMorePieces) break;
  }
  readOffset_ = 0;
  // Set for an empty message too, so that read delivers it as a success with 0 bytes.
  reading_ = true;
  return true;
}

bool PipeConnection::write(const void* data, DWORD size, DWORD* written) {
  *written = 0;
  if (!messageType_) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (*written < size) {
      // A stream may accept only part of the data, so the loop continues from *written, which
      // stays correct if a later send fails.
      const ssize_t n = ::send(socket_.get(), p + *written, size - *written, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(writeError(errno));
      *written += static_cast<DWORD>(n);
    }
    return true;
  }
  std::lock_guard lock(writeMutex_);  // the pieces of one message stay together
  const auto* p = static_cast<const unsigned char*>(data);
  DWORD sent = 0;
  // The body runs once even for size 0, which sends an empty message as a lone marker. 70000 bytes
  // travel as 32768 and 32768 marked as continuing, then 4464 marked as last.
  do {
    const size_t piece = std::min<size_t>(size - sent, kPieceSize);
    unsigned char marker = sent + piece < size ? kMorePieces : kLastPiece;
    iovec parts[2] = {{&marker, 1}, {const_cast<unsigned char*>(p + sent), piece}};
    msghdr record = {};
    record.msg_iov = parts;
    record.msg_iovlen = piece ? 2 : 1;
    ssize_t n = 0;
    do {
      n = ::sendmsg(socket_.get(), &record, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(writeError(errno));
    // A record is sent whole or not at all, so the full piece counts.
    sent += static_cast<DWORD>(piece);
  } while (sent < size);
  *written = size;
  return true;
}

bool PipeConnection::flush() {
  // A Unix socket's send queue holds what the peer has not read yet, and is
  // emptied when the peer closes.
  for (;;) {
    int unread = 0;
    if (::ioctl(socket_.get(), SIOCOUTQ, &unread) != 0 || unread <= 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Wakes threads blocked on the socket but leaves the descriptor open, so its number cannot be
// reused while they still hold it.
void PipeConnection::shutdown() { ::shutdown(socket_.get(), SHUT_RDWR); }

}  // namespace platform::pipes
