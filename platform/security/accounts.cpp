// The account database: Linux users and groups seen as Windows accounts of
// this computer, the well-known accounts, and the domain settings of the
// machine root.
#include <platform/identity.h>
#include <platform/machine_root.h>
#include <platform/text.h>

#include <errhandlingapi.h>
#include <winbase.h>
#include <winbase_accounts.h>
#include <winerror.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "security_internal.h"

namespace platform {
namespace {

std::filesystem::path securityFolder() { return stateFolder("security"); }

// Strips carriage returns too, so settings files with CRLF line ends read the same. Text of blanks
// alone becomes empty.
std::string trim(const std::string& text) {
  auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// A SID of the form S-1-5-21-a-b-c kept in `fileName`, made on first use.
// Several processes may ask at once: the first to link its file wins and
// every process reads what won.
Sid storedDomainSid(const char* fileName) {
  auto path = securityFolder() / fileName;
  // The second round is for the process that lost the race: its link fails, and it goes back to
  // read the winner's file.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::ifstream in(path);
    std::string text;
    // Extraction stops at white space, so the newline written below is not part of the parsed
    // text.
    if (in >> text) {
      if (auto sid = Sid::parse(toUtf16(text))) return *sid;
    }
    std::random_device random;
    Sid made(5, {21, random(), random(), random()});
    auto temporary = path;
    // The process id keeps processes that make a SID at the same time from writing into each
    // other's temporary file.
    temporary += "." + std::to_string(getpid());
    {
      std::ofstream out(temporary, std::ios::trunc);
      out << toUtf8(made.toString()) << "\n";
    }
    // link() fails when the path exists, where a rename would replace the winner's SID. The file
    // also appears under its final name with its text already written.
    int linked = link(temporary.c_str(), path.c_str());
    std::error_code ec;
    // This removes just the temporary name; after a successful link the contents live on under the
    // final one.
    std::filesystem::remove(temporary, ec);
    if (linked == 0) return made;
  }
  // A file that exists but does not hold a SID: the settings are damaged;
  // fall back to a SID for this process rather than fail every lookup.
  static const Sid fallback(5, {21, 0, 0, 0});
  return fallback;
}

std::u16string upper(std::u16string_view text) { return upcase(text); }

// A passwd entry reduced to what is needed here. The name is a copy, because the strings of a
// passwd structure point into the lookup's local buffer.
struct PasswdEntry {
  uint32_t uid;
  uint32_t gid;
  std::string name;
};

std::optional<PasswdEntry> userByUid(uint32_t uid) {
  std::array<char, 4096> buffer;
  passwd entry{};
  passwd* found = nullptr;
  // An unknown user is reported as success with a null result, so both must be tested.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return PasswdEntry{found->pw_uid, found->pw_gid, found->pw_name};
}

std::optional<PasswdEntry> userByName(const std::string& name) {
  std::array<char, 4096> buffer;
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return PasswdEntry{found->pw_uid, found->pw_gid, found->pw_name};
}

std::optional<std::string> groupNameByGid(uint32_t gid) {
  // The buffer has to hold the group's member list as well as its name, so it is larger than the
  // one for users.
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return std::string(found->gr_name);
}

std::optional<uint32_t> groupGidByName(const std::string& name) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return found->gr_gid;
}

// The result includes the primary group. When the array is too small, getgrouplist returns -1 and
// puts the needed number in count, so the loop grows the array and asks again; on success count is
// the actual number and the array is cut to it.
std::vector<uint32_t> groupsOfUser(const PasswdEntry& user) {
  int count = 64;
  std::vector<gid_t> groups(count);
  while (getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) == -1) groups.resize(count);
  groups.resize(count);
  return {groups.begin(), groups.end()};
}

struct WellKnown {
  Sid sid;
  const char16_t* name;
  const char16_t* domain;
  SID_NAME_USE use;
};

// The table is built on the first call and shared afterwards. Both lookups below search it before
// they turn to Linux accounts.
const std::vector<WellKnown>& wellKnownAccounts() {
  static const std::vector<WellKnown> accounts = {
      {wellknown::localSystem(), u"SYSTEM", u"NT AUTHORITY", SidTypeWellKnownGroup},
      {wellknown::administrators(), u"Administrators", u"BUILTIN", SidTypeAlias},
      {wellknown::users(), u"Users", u"BUILTIN", SidTypeAlias},
      {wellknown::guests(), u"Guests", u"BUILTIN", SidTypeAlias},
      {wellknown::powerUsers(), u"Power Users", u"BUILTIN", SidTypeAlias},
      {wellknown::builtinDomain(), u"BUILTIN", u"BUILTIN", SidTypeDomain},
      {wellknown::authenticatedUsers(), u"Authenticated Users", u"NT AUTHORITY", SidTypeWellKnownGroup},
      {wellknown::anonymousLogon(), u"ANONYMOUS LOGON", u"NT AUTHORITY", SidTypeWellKnownGroup},
      {wellknown::everyone(), u"Everyone", u"", SidTypeWellKnownGroup},
      {wellknown::creatorOwner(), u"CREATOR OWNER", u"", SidTypeWellKnownGroup},
      {wellknown::allApplicationPackages(), u"ALL APPLICATION PACKAGES", u"APPLICATION PACKAGE AUTHORITY",
       SidTypeWellKnownGroup},
  };
  return accounts;
}

}  // namespace

// Returns an empty string when the file or the name is missing. The file is read again on each
// call, so an edit takes effect without a restart. The name must match in case, and the last of
// several equal names wins.
std::string securitySetting(const std::string& name) {
  std::ifstream in(securityFolder() / "security.conf");
  std::string line;
  std::string value;
  while (std::getline(in, line)) {
    // A hash starts a comment anywhere in the line, so a value cannot contain one: "workgroup =
    // LAB # office" gives "LAB".
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (trim(line.substr(0, equals)) == name) value = trim(line.substr(equals + 1));
  }
  return value;
}

// The account domain is the computer's name, one setting for the whole
// machine root (see GetComputerNameW).
std::u16string computerName() {
  WCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return u"";
  // On success GetComputerNameW sets size to the length without the NUL.
  return std::u16string(name, size);
}

// The base from which the SIDs of local users and groups are made, and by which accountForSid
// recognises them. If it changed, SIDs already stored elsewhere would no longer resolve.
Sid machineSid() { return storedDomainSid("machine.sid"); }

// Without a primarydomain setting the computer belongs to no domain. If the configured SID does
// not parse, one is made and kept in a file of its own, apart from the machine's SID.
std::optional<MemberDomain> memberDomain() {
  std::string name = securitySetting("primarydomain");
  if (name.empty()) return std::nullopt;
  auto sid = Sid::parse(toUtf16(securitySetting("primarydomainsid")));
  return MemberDomain{upper(toUtf16(name)), toUtf16(securitySetting("dnsdomain")),
                      sid ? *sid : storedDomainSid("primarydomain.sid")};
}

std::u16string workgroupName() {
  std::string name = securitySetting("workgroup");
  return upper(toUtf16(name.empty() ? "WORKGROUP" : name));
}

// Root has no SID under the machine; it is the local system account. Other users are offset by the
// user base, which is 1000, so uid 1000 gets RID 2000.
Sid sidForUid(uint32_t uid) {
  if (uid == 0) return wellknown::localSystem();
  return machineSid().withRid(kUserRidBase + uid);
}

// Group 0 gets no special treatment, unlike uid 0. Groups have their own RID base because a uid
// and a gid may be the same number.
Sid sidForGid(uint32_t gid) { return machineSid().withRid(kGroupRidBase + gid); }

// Root always counts. Other users count when the group named by administratorsgroup, or sudo if
// that is not set, is their primary or a supplementary group. An unknown user or group means no.
bool isAdministrator(uint32_t uid) {
  if (uid == 0) return true;
  auto user = userByUid(uid);
  if (!user) return false;
  std::string groupName = securitySetting("administratorsgroup");
  auto adminGid = groupGidByName(groupName.empty() ? "sudo" : groupName);
  if (!adminGid) return false;
  auto groups = groupsOfUser(*user);
  return std::find(groups.begin(), groups.end(), *adminGid) != groups.end();
}

// Holds the primary group too; a uid without a passwd entry gives an empty list.
std::vector<Sid> linuxGroupSids(uint32_t uid) {
  std::vector<Sid> sids;
  if (auto user = userByUid(uid))
    for (uint32_t gid : groupsOfUser(*user)) sids.push_back(sidForGid(gid));
  return sids;
}

// Undoes sidForUid and sidForGid. Well-known SIDs are tried first, then the machine's own SID,
// whose name and domain are both the computer's name, and last the RIDs below it. A RID whose user
// or group does not exist gives no account.
std::optional<Account> accountForSid(const Sid& sid) {
  for (const auto& known : wellKnownAccounts())
    if (known.sid == sid) return Account{sid, known.name, known.domain, known.use};
  Sid machine = machineSid();
  std::u16string domain = computerName();
  if (sid == machine) return Account{sid, domain, domain, SidTypeDomain};
  auto rid = sid.ridIn(machine);
  if (!rid) return std::nullopt;
  // Group RIDs are above the user base as well, so their range must be tested first.
  if (*rid >= kGroupRidBase) {
    if (auto name = groupNameByGid(*rid - kGroupRidBase)) return Account{sid, toUtf16(*name), domain, SidTypeAlias};
  } else if (*rid > kUserRidBase) {  // RID 1000 would be root, whose SID is S-1-5-18
    if (auto user = userByUid(*rid - kUserRidBase)) return Account{sid, toUtf16(user->name), domain, SidTypeUser};
  }
  return std::nullopt;
}

// Accepts a bare name or domain\name, split at the first backslash. With an empty domain, as in
// "\Users", the name is treated as bare and matches in any domain.
std::optional<Account> accountForName(std::u16string_view qualifiedName) {
  std::u16string_view domainPart;
  std::u16string_view name = qualifiedName;
  bool qualified = false;
  if (auto slash = qualifiedName.find(u'\\'); slash != std::u16string_view::npos) {
    domainPart = qualifiedName.substr(0, slash);
    name = qualifiedName.substr(slash + 1);
    qualified = !domainPart.empty();
  }
  auto domainMatches = [&](std::u16string_view domain) { return !qualified || equalsNoCase(domain, domainPart); };
  // A domain with nothing after the backslash, such as "BUILTIN\", names no account.
  if (name.empty()) return std::nullopt;

  // Well-known names win over Linux ones: "users" finds BUILTIN\Users, and a Linux group of that
  // name is reached by putting the computer's name before it.
  for (const auto& known : wellKnownAccounts())
    if (equalsNoCase(name, known.name) && domainMatches(known.domain))
      return Account{known.sid, known.name, known.domain, known.use};

  std::u16string computer = computerName();
  if (equalsNoCase(name, computer) && domainMatches(computer)) return Account{machineSid(), computer, computer, SidTypeDomain};
  // Linux accounts belong to the computer's domain, so a name qualified with another one ends here
  // without a search of the user database.
  if (!domainMatches(computer)) return std::nullopt;

  // Windows names ignore case, Linux names do not: the name as given, then
  // in lower case, the usual spelling of Linux accounts.
  std::string given = toUtf8(name);
  std::string lower = given;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Each spelling is tried as a user and then as a group before the next one. "Alice" is looked up
  // as user Alice, group Alice, user alice and group alice, so where a user and a group share a
  // name the user is found.
  for (const std::string& linuxName : {given, lower}) {
    if (auto user = userByName(linuxName)) {
      // Root's account is the local system account.
      if (user->uid == 0) return Account{wellknown::localSystem(), u"SYSTEM", u"NT AUTHORITY", SidTypeWellKnownGroup};
      return Account{sidForUid(user->uid), toUtf16(user->name), computer, SidTypeUser};
    }
    if (auto gid = groupGidByName(linuxName)) return Account{sidForGid(*gid), toUtf16(linuxName), computer, SidTypeAlias};
  }
  return std::nullopt;
}

// The block comes from LocalAlloc, so its owner must release it with LocalFree. Returns null when
// the allocation fails.
LPWSTR allocateWideString(const std::u16string& text) {
  auto* block = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (text.size() + 1) * sizeof(WCHAR)));
  if (block) std::memcpy(block, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return block;
}

}  // namespace platform

namespace {

// A null or empty name means this computer; otherwise the computer's own name is accepted in any
// case, with or without leading backslashes, as in \\NAME.
bool isLocalComputer(LPCWSTR systemName) {
  if (!systemName || !*systemName) return true;
  std::u16string_view name(systemName);
  while (!name.empty() && name.front() == u'\\') name.remove_prefix(1);
  return platform::equalsNoCase(name, platform::computerName());
}

// The size protocol of both lookups: sizes that are too small are all set to
// what is needed, in characters with the NUL (bytes for a SID).
bool fits(DWORD given, size_t needed) { return given >= needed; }

}  // namespace

BOOL LookupAccountSidW(LPCWSTR lpSystemName, PSID Sid, LPWSTR Name, LPDWORD cchName, LPWSTR ReferencedDomainName,
                       LPDWORD cchReferencedDomainName, PSID_NAME_USE peUse) {
  // The name and domain buffers are not tested here, because passing them as null is how a caller
  // asks for the sizes.
  if (!cchName || !cchReferencedDomainName || !peUse) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!isLocalComputer(lpSystemName)) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return FALSE;
  }
  auto sid = platform::Sid::fromBinary(Sid);
  if (!sid) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  auto account = platform::accountForSid(*sid);
  if (!account) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  size_t nameNeeded = account->name.size() + 1;
  size_t domainNeeded = account->domain.size() + 1;
  // A null buffer counts as too small, and one short buffer is enough to report both sizes.
  // BUILTIN\Users needs 6 and 8 characters.
  if (!Name || !ReferencedDomainName || !fits(*cchName, nameNeeded) || !fits(*cchReferencedDomainName, domainNeeded)) {
    *cchName = static_cast<DWORD>(nameNeeded);
    *cchReferencedDomainName = static_cast<DWORD>(domainNeeded);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // The needed sizes include the NUL, so it is copied along. The counts returned below leave it
  // out: 5 and 7 for BUILTIN\Users.
  std::memcpy(Name, account->name.c_str(), nameNeeded * sizeof(WCHAR));
  std::memcpy(ReferencedDomainName, account->domain.c_str(), domainNeeded * sizeof(WCHAR));
  *cchName = static_cast<DWORD>(nameNeeded - 1);
  *cchReferencedDomainName = static_cast<DWORD>(domainNeeded - 1);
  *peUse = account->use;
  return TRUE;
}

// Works like LookupAccountSidW in the other direction, with one count in bytes, for the SID, and
// one in characters, for the domain.
BOOL LookupAccountNameW(LPCWSTR lpSystemName, LPCWSTR lpAccountName, PSID Sid, LPDWORD cbSid,
                        LPWSTR ReferencedDomainName, LPDWORD cchReferencedDomainName, PSID_NAME_USE peUse) {
  if (!lpAccountName || !cbSid || !cchReferencedDomainName || !peUse) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!isLocalComputer(lpSystemName)) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return FALSE;
  }
  auto account = platform::accountForName(lpAccountName);
  if (!account) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  size_t sidNeeded = account->sid.length();
  size_t domainNeeded = account->domain.size() + 1;
  // Both buffers are checked before either is written, so a failed call leaves their contents
  // alone and changes just the two counts.
  if (!Sid || !ReferencedDomainName || !fits(*cbSid, sidNeeded) || !fits(*cchReferencedDomainName, domainNeeded)) {
    *cbSid = static_cast<DWORD>(sidNeeded);
    *cchReferencedDomainName = static_cast<DWORD>(domainNeeded);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // The SID has no terminator, so its returned size equals the needed one, while the domain's
  // count drops the NUL.
  account->sid.writeTo(Sid);
  std::memcpy(ReferencedDomainName, account->domain.c_str(), domainNeeded * sizeof(WCHAR));
  *cbSid = static_cast<DWORD>(sidNeeded);
  *cchReferencedDomainName = static_cast<DWORD>(domainNeeded - 1);
  *peUse = account->use;
  return TRUE;
}

// Names the account of the effective user; for uid 0 that is SYSTEM, not root. A uid without a
// passwd entry fails with ERROR_NONE_MAPPED.
BOOL GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer) {
  if (!pcbBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint32_t uid = platform::effectiveIdentity().uid;
  const auto account = platform::accountForSid(uid == 0 ? platform::wellknown::localSystem()
                                                        : platform::sidForUid(uid));
  if (!account) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  const size_t needed = account->name.size() + 1;
  // Unlike the two lookups above, the count includes the NUL on success as well as on failure:
  // "alice" gives 6 both times.
  if (!lpBuffer || *pcbBuffer < needed) {
    *pcbBuffer = static_cast<DWORD>(needed);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpBuffer, account->name.c_str(), needed * sizeof(WCHAR));
  *pcbBuffer = static_cast<DWORD>(needed);
  return TRUE;
}
