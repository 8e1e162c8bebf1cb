// The tray client's sessions with the servers: the server's record of this
// user's tray client, one per configured server. A pass asks every server
// that has none yet (or whose session must be confirmed) by the retry
// schedule until each has one; the default server's token is the client
// session token that the tray client's other requests carry.
//
// Thread-safe: passes, token reads and writes may come from any thread; one
// pass runs at a time and a pass asked for meanwhile is refused at once.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/trans/tray_records.h"

namespace velmora::client {

// How often and how far apart a pass asks: up to count attempts with the
// pair's seconds before each, pair after pair.
struct SessionRetrySchedule {
  struct Step {
    int32_t count;
    int32_t seconds;
  };
  std::array<Step, 4> steps{{{10, 5}, {10, 10}, {10, 60}, {999999, 300}}};

  // The seconds to wait after the failed attempt `attempt` (from 0);
  // nothing when the schedule has run out. Counts compare unsigned, as
  // stored.
  std::optional<uint32_t> waitAfter(uint32_t attempt) const;
};

// "count,seconds;..." with four pairs; what is not of that shape keeps the
// default, and reading stops at the first piece that is no number.
SessionRetrySchedule parseSessionRetrySchedule(const std::string& text);
// From SessionCreationRetries of the machine's settings.
SessionRetrySchedule readSessionRetrySchedule();

// KerberosHKLMCheck: true when unset or when the key it names exists in
// either registry view.
bool readKerberosHklmCheck();

class ServerSessions {
 public:
  // Sleeps; false when the client is ending and the pass should end now.
  using Wait = std::function<bool(uint32_t seconds)>;

  // `identity`: what command 27 tells of the user (the boot time is read
  // again for each creation). `wait` sleeps between attempts.
  ServerSessions(trans::ClientSessionInfo identity, std::u16string defaultServer, Wait wait = sleepSeconds);

  // The configured servers, once, before the first pass.
  void loadServers();
  // One pass. False at once while another runs; else whether every server
  // has a session at its end. `createAll` asks for new sessions even where a
  // token is kept (else kept ones are checked first); `settle` waits 5
  // seconds before and after, for the network to settle.
  bool createSessionWithRetries(bool createAll, bool settle) { return runPass(createAll, settle).value_or(false); }
  // The same; nothing when the pass was refused because another runs.
  std::optional<bool> runPass(bool createAll, bool settle);

  std::string clientSessionToken() const;
  std::string serverSessionToken(const std::u16string& server) const;

  static bool sleepSeconds(uint32_t seconds) {
    Sleep(seconds * 1000);
    return true;
  }

 private:
  struct Entry {
    std::u16string serverName;
    bool isDefault = false;
    std::string token;
    bool pending = true;
  };

  bool tryCreateSessions(bool createAll);
  void createSession(Entry& entry);
  void createSessionChecked(Entry& entry);
  int askForSession(Entry& entry, const std::string& address, uint16_t port);

  const trans::ClientSessionInfo identity_;
  const std::u16string defaultServer_;
  const Wait wait_;

  // Held for each exchange with a server and for every token.
  mutable std::mutex sessionMutex_;
  std::vector<Entry> entries_;
  std::string clientSessionToken_;

  std::mutex passMutex_;
  bool passBusy_ = false;
};

}  // namespace velmora::client
