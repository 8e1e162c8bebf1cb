/*
 * Builds the list of login sessions from small name=value files, one per session with the session
 * id as the file name, and works out which session and logon id belong to a user. The machine
 * root's own records are read first, and the folder of systemd-logind only when they yield
 * nothing. Both sources pass through readFolder and recordFrom, with a flag choosing the key
 * names. Nothing is cached, so a query rereads the files and sees their present state.
 */
#include <platform/machine_root.h>
#include <platform/sessions.h>
#include <platform/text.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <system_error>

namespace platform {
namespace {

using Fields = std::map<std::string, std::string>;

Fields readFields(const std::filesystem::path& path) {
  Fields fields;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Only the first '=' splits, so "a=b=c" gives name "a" and value "b=c"; a repeated name keeps
    // its last value.
    auto equals = line.find('=');
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return fields;
}

// The whole text must be a number: "0x1F" gives 31, while "", "12a" and a value over 64 bits give
// nullopt.
std::optional<uint64_t> number(const std::string& text) {
  int base = 10;
  std::string_view digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

std::u16string defaultStation(const LoginSession& session) {
  if (session.protocol == 2) return u"RDP-Tcp#" + toUtf16(std::to_string(session.id));
  if (session.protocol == 1) return u"ICA-tcp#" + toUtf16(std::to_string(session.id));
  return u"Console";
}

std::optional<LoginSession> recordFrom(uint32_t id, const Fields& fields, bool fromLogind) {
  auto uid = fields.count(fromLogind ? "UID" : "uid") ? number(fields.at(fromLogind ? "UID" : "uid")) : std::nullopt;
  // A record without a readable uid is dropped, and so is id 0, which sessionIdForUid returns for
  // root and for users without a session.
  if (!uid || id == 0) return std::nullopt;
  LoginSession session;
  session.id = id;
  session.uid = static_cast<uint32_t>(*uid);
  // Session 3 gets 0x10003 unless its own record carries a readable logonid.
  session.logonId = 0x10000 + id;
  if (fromLogind) {
    auto it = fields.find("ACTIVE");
    session.active = it != fields.end() && it->second == "1";
    auto type = fields.find("REMOTE");
    session.protocol = (type != fields.end() && type->second == "1") ? 2 : 0;
    if (auto it = fields.find("REMOTE_HOST"); it != fields.end()) session.clientAddress = it->second;
  } else {
    if (auto it = fields.find("logonid"); it != fields.end())
      if (auto value = number(it->second)) session.logonId = *value;
    if (auto it = fields.find("state"); it != fields.end()) session.active = it->second != "disconnected";
    if (auto it = fields.find("protocol"); it != fields.end())
      if (auto value = number(it->second)) session.protocol = static_cast<uint16_t>(*value);
    if (auto it = fields.find("station"); it != fields.end()) session.station = toUtf16(it->second);
    if (auto it = fields.find("clientname"); it != fields.end()) session.clientName = toUtf16(it->second);
    if (auto it = fields.find("clientaddress"); it != fields.end()) session.clientAddress = it->second;
  }
  // This must follow the protocol fields, as the default name depends on them: protocol 2 and id 3
  // give "RDP-Tcp#3".
  if (session.station.empty()) session.station = defaultStation(session);
  return session;
}

std::vector<LoginSession> readFolder(const std::filesystem::path& folder, bool fromLogind) {
  std::vector<LoginSession> sessions;
  std::error_code ec;
  // The error code overload turns a missing folder into an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    auto id = number(entry.path().filename().string());
    if (!id || *id > 0xFFFFFFFE || !entry.is_regular_file(ec)) continue;
    if (auto session = recordFrom(static_cast<uint32_t>(*id), readFields(entry.path()), fromLogind))
      sessions.push_back(*session);
  }
  // Directory order is unspecified; sorting makes the first match in sessionIdForUid the one with
  // the lowest id.
  std::sort(sessions.begin(), sessions.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return sessions;
}

}  // namespace

std::filesystem::path sessionRecordFolder() {
  auto folder = stateFolder("security") / "sessions";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

std::vector<LoginSession> loginSessions() {
  // The machine root describes its own computer; logind describes the host,
  // and stands in only for a root that says nothing.
  auto own = readFolder(sessionRecordFolder(), false);
  if (!own.empty()) return own;
  return readFolder("/run/systemd/sessions", true);
}

std::optional<LoginSession> findLoginSession(uint32_t id) {
  for (const auto& session : loginSessions())
    if (session.id == id) return session;
  return std::nullopt;
}

// An active session wins over an inactive one with a lower id: with 2 inactive and 5 active the
// result is 5.
uint32_t sessionIdForUid(uint32_t uid) {
  if (uid == 0) return 0;
  std::optional<uint32_t> any;
  for (const auto& session : loginSessions()) {
    if (session.uid != uid) continue;
    if (session.active) return session.id;
    if (!any) any = session.id;
  }
  return any.value_or(0);
}

// The session's logon id counts only if the session belongs to this uid. Otherwise it is derived
// from the uid, so 1000 gives 0x200003E8.
uint64_t logonIdFor(uint32_t uid, uint32_t sessionId) {
  if (sessionId != 0)
    if (auto session = findLoginSession(sessionId); session && session->uid == uid) return session->logonId;
  return uid == 0 ? kSystemLogonId : 0x20000000ull + uid;
}

}  // namespace platform
