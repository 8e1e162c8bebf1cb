// Who a thread acts for. A process acts for its Linux user; a thread may take
// another identity (impersonation), for example that of a pipe client or of
// a job's submitter, until it reverts. Tokens carry an identity.
#pragma once

#include <platform/sid.h>

#include <wintypes.h>
#include <winnt.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

struct Identity {
  uint32_t uid = 0;
  uint32_t sessionId = 0;
  uint64_t logonId = 0;
  bool anonymous = false;  // the anonymous logon: no user, Everyone only

  friend bool operator==(const Identity&, const Identity&) = default;
};

// The process's identity: its effective uid, in that user's session.
Identity processIdentity();
// A user's identity as a login gives it: the user's session and its logon id.
Identity identityOfUser(uint32_t uid);
Identity anonymousIdentity();

// The calling thread's own identity, when it impersonates.
std::optional<Identity> threadIdentity();
// The thread's identity, else the process's.
Identity effectiveIdentity();
void impersonate(const Identity& identity);
void revertToProcessIdentity();

// Impersonates for the life of the object and then restores what the thread
// had before.
class ScopedImpersonation {
 public:
  explicit ScopedImpersonation(const Identity& identity);
  ~ScopedImpersonation();
  ScopedImpersonation(const ScopedImpersonation&) = delete;
  ScopedImpersonation& operator=(const ScopedImpersonation&) = delete;

 private:
  std::optional<Identity> previous_;
};

// A token handle (all access) for an identity; closed with CloseHandle.
HANDLE createToken(const Identity& identity, TOKEN_TYPE type = TokenPrimary,
                   SECURITY_IMPERSONATION_LEVEL level = SecurityImpersonation);
// The identity a token handle carries; nothing (ERROR_INVALID_HANDLE) for
// any other handle.
std::optional<Identity> tokenIdentity(HANDLE token);

// What a token of the identity holds: its user, and its groups (Everyone,
// Authenticated Users, Users, Administrators for administrators, and the
// user's Linux groups).
Sid userSidOf(const Identity& identity);
std::vector<Sid> groupSidsOf(const Identity& identity);

}  // namespace platform
