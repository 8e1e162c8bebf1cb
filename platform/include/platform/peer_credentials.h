// Who is at the other end of a local socket, as the kernel recorded it when
// the connection was made.
#pragma once

#include <sys/types.h>

namespace platform {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The credentials of a connected Unix socket's peer; false when the socket
// has none (not connected, not a Unix socket).
bool socketPeerCredentials(int fd, PeerCredentials* out);

}  // namespace platform
