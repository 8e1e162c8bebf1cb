// Who may use a named pipe: the security half of the pipe stand-in.
#include <errhandlingapi.h>
#include <namedpipeapi.h>
#include <platform/access_check.h>
#include <platform/identity.h>
#include <platform/pipe_identity.h>
#include <winerror.h>

namespace {

// A pipe's security descriptor is held against each client as it connects:
// the client must be granted reading and writing, as the pipe's writers open
// it. Default security (no descriptor) admits every local client.
bool descriptorAdmitsClient(const void* descriptor, const platform::PeerCredentials& client) {
  if (!descriptor) return true;
  auto parsed = platform::readSecurityDescriptor(descriptor);
  if (!parsed) return false;
  return platform::accessCheck(platform::identityOfUser(client.uid), *parsed, GENERIC_READ | GENERIC_WRITE,
                               platform::kFileGenericMapping);
}

// Installed when the platform library loads.
const bool g_checkInstalled = (platform::setPipeClientCheck(&descriptorAdmitsClient), true);

}  // namespace
