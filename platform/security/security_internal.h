// Shared inside the security facility: the account database, the settings
// of the machine root and the buffers handed to callers.
//
// Settings live in <root>/state/security/security.conf, one "name=value" a
// line, "#" starting a comment; a missing file or name gives the default:
//
// The account domain is the computer's name (GetComputerNameW, from the
// system settings).
//   primarydomain=NAME         the domain the computer is a member of
//                              (default: none; the computer is in a workgroup)
//   primarydomainsid=S-1-5-21-...  that domain's SID (default: generated once)
//   dnsdomain=example.org      the member domain's DNS name (default: empty)
//   workgroup=NAME             the workgroup when not in a domain
//                              (default: WORKGROUP)
//   administratorsgroup=sudo   the Linux group whose members are
//                              Administrators, besides root (default: sudo)
//
// SIDs: the machine SID S-1-5-21-a-b-c is generated once per machine root and
// kept in machine.sid beside the settings. A user is <machine SID>-(1000 + uid),
// a Linux group <machine SID>-(0x40000000 + gid); root is the local system
// account S-1-5-18.
#pragma once

#include <platform/sid.h>

#include <winnt.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr uint32_t kUserRidBase = 1000;
inline constexpr uint32_t kGroupRidBase = 0x40000000;

struct Account {
  Sid sid;
  std::u16string name;
  std::u16string domain;
  SID_NAME_USE use = SidTypeUnknown;
};

std::string securitySetting(const std::string& name);
std::u16string computerName();
Sid machineSid();
// The member domain, when the computer is in one.
struct MemberDomain {
  std::u16string name;
  std::u16string dnsName;
  Sid sid;
};
std::optional<MemberDomain> memberDomain();
std::u16string workgroupName();

std::optional<Account> accountForSid(const Sid& sid);
// "name", "DOMAIN\name" or "\name", compared without case.
std::optional<Account> accountForName(std::u16string_view qualifiedName);

Sid sidForUid(uint32_t uid);
Sid sidForGid(uint32_t gid);
bool isAdministrator(uint32_t uid);
// The SIDs of the user's Linux groups (primary and supplementary); empty for
// a uid the user database does not know.
std::vector<Sid> linuxGroupSids(uint32_t uid);

// SDDL's two-letter names (AU, BA, ...) and literal "S-1-..." texts.
std::optional<Sid> sidFromSddlString(std::u16string_view text);
std::u16string sddlStringForSid(const Sid& sid);

// Blocks from LocalAlloc, freed by the caller with LocalFree.
PSID allocateSid(const Sid& sid);
LPWSTR allocateWideString(const std::u16string& text);

}  // namespace platform
