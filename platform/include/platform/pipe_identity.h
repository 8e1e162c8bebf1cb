// The identities on a named pipe connection, for the security facility:
// impersonating a pipe client and checking a server's security descriptor
// against a client are built on these.
#pragma once

#include <platform/peer_credentials.h>
#include <wintypes.h>

namespace platform {

// On a connected server instance: the client's credentials; on a client end:
// the server's. False with ERROR_INVALID_HANDLE for a handle that is not a
// pipe and ERROR_PIPE_NOT_CONNECTED (or ERROR_PIPE_LISTENING) for a server
// instance without a client.
bool pipePeerCredentials(HANDLE pipe, PeerCredentials* out);

// Decides whether a client may use a server instance, given the security
// descriptor of the instance's SECURITY_ATTRIBUTES (null for default
// security) and the client's credentials. ConnectNamedPipe asks it for each
// client; a refused client's connection is ended (its next read or write
// fails) and the instance waits for the next client. Without a check every
// local client is admitted.
using PipeClientCheck = bool (*)(const void* securityDescriptor, const PeerCredentials& client);
void setPipeClientCheck(PipeClientCheck check);

}  // namespace platform
