/*
 * Reads the ids of a socket's peer from the kernel; a pid of 0 counts as failure, and failure
 * leaves `out` untouched.
 */
#include <platform/peer_credentials.h>

#include <sys/socket.h>

namespace platform {

bool socketPeerCredentials(int fd, PeerCredentials* out) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid == 0) return false;
  *out = {credentials.pid, credentials.uid, credentials.gid};
  return true;
}

}  // namespace platform
