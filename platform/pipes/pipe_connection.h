// One connected pipe: the socket between a client end and a server
// instance. A message-type pipe is a SOCK_SEQPACKET socket whose records
// start with one marker byte: an empty message is a record of its own and
// never reads as the peer's end, and a message larger than a record travels
// as several. The first record a client sends is the identity it presents
// (see presentedIdentity), never read as data.
#pragma once

#include "unique_fd.h"

#include <platform/identity.h>
#include <platform/peer_credentials.h>
#include <wintypes.h>

#include <mutex>
#include <optional>
#include <vector>

namespace platform::pipes {

class PipeConnection {
 public:
  PipeConnection(UniqueFd socket, bool messageType);

  // ReadFile's rules: in message read mode a message longer than `size`
  // fails with ERROR_MORE_DATA after handing over what fits; in byte read
  // mode a read returns at most the rest of one message. The peer's end is
  // ERROR_BROKEN_PIPE.
  bool read(void* buffer, DWORD size, DWORD* got, bool messageRead);
  // One message per call on a message-type pipe; ERROR_NO_DATA once the
  // peer is gone.
  bool write(const void* data, DWORD size, DWORD* written);
  // Returns when the peer has read everything written, or is gone.
  bool flush();
  // Ends the connection for both ends; blocked reads and writes return.
  void shutdown();

  const PeerCredentials& peer() const { return peer_; }

  // A client end, right after connecting: presents the identity that the
  // opening thread acts for (its impersonation, else its process's).
  static bool presentIdentity(int socket);
  // A server instance, right after accepting: takes the identity the client
  // presented when the connection's credentials allow it. A process may
  // present a lesser identity than its own (root any user, a user one of its
  // own logons or the anonymous logon), never a greater one.
  void receivePresentedIdentity();
  // The identity the client presented and was allowed; nothing when the
  // client is taken as the connection's own user.
  const std::optional<Identity>& presentedIdentity() const { return presented_; }
  // The peer's credentials with the presented user in place of the kernel's.
  PeerCredentials presentedCredentials() const;

 private:
  bool readStream(void* buffer, DWORD size, DWORD* got);
  bool receiveMessage();

  UniqueFd socket_;
  bool messageType_;
  PeerCredentials peer_;
  std::optional<Identity> presented_;

  std::mutex writeMutex_;
  std::mutex readMutex_;
  std::vector<unsigned char> message_;  // the message being read
  size_t readOffset_ = 0;               // next byte of message_ to hand over
  bool reading_ = false;                // message_ holds bytes not yet read
};

}  // namespace platform::pipes
