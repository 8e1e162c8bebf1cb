/*
 * Keeps a session token for each listed server and renews the tokens in passes. runPass marks the
 * entries pending and repeats tryCreateSessions, with waits from the registry's retry schedule,
 * until none is pending, the schedule runs out or wait_ returns false. An attempt asks the pending
 * servers from separate threads. passMutex_ guards just the busy flag; sessionMutex_ guards tokens
 * and pending flags and is held during an exchange, so token readers may wait for the network.
 * loadServers has to come before the first pass, which otherwise finds nothing to ask.
 */
#include "server_sessions.h"

#include <charconv>
#include <thread>

#include "common/boot_time.h"
#include "common/config_store.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"

namespace velmora::client {
namespace {

constexpr char16_t kMachineKey[] = u"SOFTWARE\\Velmora";
// Pairs of count and seconds: ten waits of 5 seconds, ten of 10, ten of 60, then 300 seconds for
// up to 999999 more.
constexpr char kDefaultSchedule[] = "10,5;10,10;10,60;999999,300";
constexpr uint32_t kSettleSeconds = 5;

// The non-empty pieces of `text` between separators.
std::vector<std::string> piecesOf(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    // Empty pieces are dropped, so "10,5;;10,10" split at semicolons gives two pieces, not three.
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::optional<int32_t> wholeNumber(const std::string& piece) {
  const char* begin = piece.data();
  // from_chars accepts no plus sign, so one is stepped over here.
  if (!piece.empty() && piece[0] == '+') ++begin;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(begin, piece.data() + piece.size(), value);
  // The whole piece must be a number that fits: "+5" gives 5, while "5x", " 5" and "+" give none.
  if (error != std::errc() || end != piece.data() + piece.size() || begin == end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<uint32_t> SessionRetrySchedule::waitAfter(uint32_t attempt) const {
  // Running total of attempts covered so far, in 64 bits so that adding 32-bit counts cannot wrap.
  // With the default schedule attempt 12 fails 12 < 10, passes 12 < 20 and waits 10 seconds.
  uint64_t limit = 0;
  for (const Step& step : steps) {
    limit += static_cast<uint32_t>(step.count);
    if (attempt < limit) return static_cast<uint32_t>(step.seconds);
  }
  return std::nullopt;
}

SessionRetrySchedule parseSessionRetrySchedule(const std::string& text) {
  SessionRetrySchedule schedule;
  const std::vector<std::string> parts = piecesOf(text.empty() ? kDefaultSchedule : text, ';');
  if (parts.size() != schedule.steps.size()) return schedule;
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::vector<std::string> pair = piecesOf(parts[k], ',');
    // A part without exactly two pieces is skipped and parsing goes on; a bad number below ends
    // parsing and keeps the values stored so far.
    if (pair.size() != 2) continue;
    const std::optional<int32_t> count = wholeNumber(pair[0]);
    if (!count) return schedule;
    schedule.steps[k].count = *count;
    const std::optional<int32_t> seconds = wholeNumber(pair[1]);
    if (!seconds) return schedule;
    schedule.steps[k].seconds = *seconds;
  }
  return schedule;
}

SessionRetrySchedule readSessionRetrySchedule() {
  return parseSessionRetrySchedule(wideToUtf8(regGetString(HKEY_LOCAL_MACHINE, kMachineKey, u"SessionCreationRetries")));
}

// The registry value names another key, and the result is whether that key opens for reading by
// either call. With no path named the check counts as passed.
bool readKerberosHklmCheck() {
  const std::u16string path = regGetString(HKEY_LOCAL_MACHINE, kMachineKey, u"KerberosHKLMCheck");
  if (path.empty()) return true;
  ScopedKey key;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, key.receive()) == ERROR_SUCCESS ||
         regOpenKey(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, key.receive()) == ERROR_SUCCESS;
}

ServerSessions::ServerSessions(trans::ClientSessionInfo identity, std::u16string defaultServer, Wait wait)
    : identity_(std::move(identity)), defaultServer_(std::move(defaultServer)), wait_(std::move(wait)) {}

void ServerSessions::loadServers() {
  std::vector<std::u16string> names;
  listServers(names);
  std::lock_guard lock(sessionMutex_);
  for (std::u16string& name : names) {
    // Compared first, because the move in the next statement may leave name empty.
    const bool isDefault = name == defaultServer_;
    entries_.push_back({std::move(name), isDefault, {}, true});
  }
}

std::optional<bool> ServerSessions::runPass(bool createAll, bool settle) {
  {
    std::lock_guard lock(passMutex_);
    // A second caller is turned away at once instead of waiting; the lock covers only the flag,
    // not the pass.
    if (passBusy_) return std::nullopt;
    passBusy_ = true;
  }
  bool ending = settle && !wait_(kSettleSeconds);
  {
    std::lock_guard lock(sessionMutex_);
    for (Entry& entry : entries_) entry.pending = true;
  }
  const SessionRetrySchedule schedule = readSessionRetrySchedule();
  bool succeeded = false;
  for (uint32_t attempt = 0; !ending; ++attempt) {
    if (tryCreateSessions(createAll)) {
      succeeded = true;
      break;
    }
    // Asked with the number of the attempt that just failed, counted from 0; no value means the
    // schedule is used up and the pass fails.
    const std::optional<uint32_t> seconds = schedule.waitAfter(attempt);
    if (!seconds) break;
    ending = !wait_(*seconds);
  }
  // Waited before the busy flag is cleared, so a pass requested during this time is still refused.
  if (settle && !ending) wait_(kSettleSeconds);
  std::lock_guard lock(passMutex_);
  passBusy_ = false;
  return succeeded;
}

// Every pending server is asked on a task of its own; the exchanges
// themselves take the session lock one after the other. With no server
// configured the attempt succeeds at once rather than run the schedule.
bool ServerSessions::tryCreateSessions(bool createAll) {
  std::vector<std::thread> tasks;
  {
    // This lock must be released before the joins below: the tasks take it themselves and would
    // otherwise never finish.
    std::lock_guard lock(sessionMutex_);
    for (Entry& entry : entries_) {
      if (!entry.pending) continue;
      const bool create = createAll || entry.token.empty();
      // The task refers to the entry in place, so entries_ must not grow or move until the joins
      // are done.
      tasks.emplace_back([this, &entry, create] { create ? createSession(entry) : createSessionChecked(entry); });
    }
  }
  for (std::thread& task : tasks) task.join();
  std::lock_guard lock(sessionMutex_);
  // One pending server fails the attempt, yet the default server's token is taken over as soon as
  // its own entry is settled.
  bool outcome = true;
  for (const Entry& entry : entries_) {
    if (entry.pending)
      outcome = false;
    else if (entry.isDefault)
      clientSessionToken_ = entry.token;
  }
  return outcome;
}

int ServerSessions::askForSession(Entry& entry, const std::string& address, uint16_t port) {
  // Works on a copy, so the boot time and Kerberos check are read afresh for each request and
  // identity_ stays unchanged. Both callers hold sessionMutex_, which protects entry.token here.
  trans::ClientSessionInfo info = identity_;
  info.lastBootUpTime = getLastBootUpTime();
  info.kerberosHklmCheck = readKerberosHklmCheck() ? 1 : 0;
  trans::CHUXCommClass command(address, port);
  return command.createClientSession(info, entry.token);
}

void ServerSessions::createSession(Entry& entry) {
  // The address and port are looked up before locking, which keeps the configuration reads outside
  // the session lock.
  const std::string address = wideToUtf8(getServerIp(entry.serverName));
  const auto port = static_cast<uint16_t>(getServerPort(entry.serverName));
  std::lock_guard lock(sessionMutex_);
  entry.pending = askForSession(entry, address, port) != trans::kDone;
}

void ServerSessions::createSessionChecked(Entry& entry) {
  const std::string address = wideToUtf8(getServerIp(entry.serverName));
  const auto port = static_cast<uint16_t>(getServerPort(entry.serverName));
  std::lock_guard lock(sessionMutex_);
  // kDone keeps the token, and kNoData asks for a new session. Any other result leaves the entry
  // pending, so the next attempt checks the same token again.
  const int known = trans::CHUXCommClass(address, port).checkSession(entry.token);
  if (known == trans::kDone)
    entry.pending = false;
  else if (known == trans::kNoData)
    entry.pending = askForSession(entry, address, port) != trans::kDone;
}

std::string ServerSessions::clientSessionToken() const {
  std::lock_guard lock(sessionMutex_);
  return clientSessionToken_;
}

std::string ServerSessions::serverSessionToken(const std::u16string& server) const {
  std::lock_guard lock(sessionMutex_);
  for (const Entry& entry : entries_)
    if (entry.serverName == server) return entry.token;
  // A server name without an exact match gives an empty token.
  return {};
}

}  // namespace velmora::client
