// Login sessions: each has a Windows session id and a logon id (the LUID a
// token's statistics carry as AuthenticationId).
//
// The records come from the machine root's folder <root>/state/security/
// sessions when it holds any (one file per session, named by its decimal id),
// else from logind (/run/systemd/sessions, numeric ids only). A record is
// "name=value" lines:
//
//   uid=1000                 the session's user (required)
//   logonid=0x3e8            its logon id (default 0x10000 + session id)
//   state=active             active or disconnected (logind: ACTIVE=1 gives active)
//   protocol=0               client protocol: 0 console, 1 ICA, 2 RDP (default 0)
//   station=Console          window-station name (default Console, or RDP-Tcp#id)
//   clientname=THIN-7        the remote client's name (default none)
//   clientaddress=10.1.2.3   the remote client's IPv4 address (logind: REMOTE_HOST)
//
// Session 0 is the services' session: root and every process whose user has
// no login session run in it, with the logon id 0x3e7 of the local system
// account for root and 0x20000000 + uid for other users.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct LoginSession {
  uint32_t id = 0;
  uint32_t uid = 0;
  uint64_t logonId = 0;
  bool active = true;
  uint16_t protocol = 0;
  std::u16string station;
  std::u16string clientName;
  std::string clientAddress;  // dotted IPv4; empty for a session at the console
};

inline constexpr uint64_t kSystemLogonId = 0x3e7;

// Read at each call: sessions come and go while a program runs.
std::vector<LoginSession> loginSessions();
std::optional<LoginSession> findLoginSession(uint32_t id);

// The session a user's processes run in: the user's active session with the
// lowest id, else the lowest of the user's sessions, else 0.
uint32_t sessionIdForUid(uint32_t uid);
uint64_t logonIdFor(uint32_t uid, uint32_t sessionId);

// Where a test or an administrator writes session records.
std::filesystem::path sessionRecordFolder();

}  // namespace platform
