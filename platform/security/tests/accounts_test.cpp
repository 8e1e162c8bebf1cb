/*
 * Tests account and SID lookups, LSA policy queries, the workstation user and GetUserNameW against
 * the host's real user and group databases. The Accounts fixture writes the security settings
 * before each of its tests, and lookupSid and lookupName wrap the call for sizes and the call that
 * reads. Expected account SIDs are built from the machine SID, which is itself found by looking up
 * the computer's name. Several tests impersonate another user, and the workstation test expects
 * the process to run as root.
 */
#include <gtest/gtest.h>

#include <platform/identity.h>

#include "support/child_process.h"

#include <errhandlingapi.h>
#include <lmapibuf.h>
#include <lmwksta.h>
#include <ntsecapi.h>
#include <sddl.h>
#include <winbase_accounts.h>
#include <winerror.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "test_helpers.h"

using securitytest::LocalPtr;

namespace {

struct Lookup {
  std::u16string name;
  std::u16string domain;
  SID_NAME_USE use = SidTypeUnknown;
};

// The two-call protocol: ask the sizes, then read into buffers of them.
std::optional<Lookup> lookupSid(PSID sid) {
  // Zero sizes with null buffers ask for the needed lengths. The last error is cleared so that a
  // leftover ERROR_INSUFFICIENT_BUFFER cannot pass for this call's answer.
  DWORD nameSize = 0, domainSize = 0;
  SID_NAME_USE use;
  SetLastError(0);
  EXPECT_FALSE(LookupAccountSidW(nullptr, sid, nullptr, &nameSize, nullptr, &domainSize, &use));
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  // The '?' filling makes a missing terminator visible in the check of the last character.
  std::u16string name(nameSize, u'?'), domain(domainSize, u'?');
  // The call overwrites its counts, so copies are passed and the originals stay for comparison.
  // For "Users" 6 goes in and 5 comes out.
  DWORD nameGiven = nameSize, domainGiven = domainSize;
  EXPECT_TRUE(LookupAccountSidW(nullptr, sid, name.data(), &nameGiven, domain.data(), &domainGiven, &use));
  EXPECT_EQ(nameGiven, nameSize - 1);  // success reports the length without the NUL
  EXPECT_EQ(domainGiven, domainSize - 1);
  EXPECT_EQ(name.back(), u'\0');
  // The terminator is dropped from both strings because it would make them differ from the
  // literals in the tests.
  name.pop_back();
  domain.pop_back();
  return Lookup{name, domain, use};
}

// Returns the SID as text, or nullopt when the first call fails for another reason than size. The
// name stored in found is the one asked for, not a spelling returned by the lookup.
std::optional<std::u16string> lookupName(const std::u16string& account, Lookup* found = nullptr) {
  DWORD sidSize = 0, domainSize = 0;
  SID_NAME_USE use;
  SetLastError(0);
  EXPECT_FALSE(LookupAccountNameW(nullptr, account.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use));
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::vector<BYTE> sid(sidSize);
  std::u16string domain(domainSize, u'?');
  EXPECT_TRUE(LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use));
  EXPECT_EQ(sidSize, sid.size());
  // A successful call reports the domain length without the NUL, so resizing removes it; the SID
  // size stays the full byte count.
  domain.resize(domainSize);
  if (found) *found = Lookup{account, domain, use};
  return securitytest::sidText(sid.data());
}

// The converted SID is a LocalAlloc block, which LocalPtr takes over. A failed conversion marks
// the test as failed but still returns a null pointer.
LocalPtr<void> sidFrom(const char16_t* text) {
  PSID sid = nullptr;
  EXPECT_TRUE(ConvertStringSidToSidW(text, &sid));
  return LocalPtr<void>(sid);
}

// The computer's name is itself an account of type domain, and its SID is the machine SID. A
// failed lookup gives an empty text, which the prefix check in the Linux accounts test catches.
std::u16string machineSidText() {
  auto sid = lookupName(u"\\STANDINPC");
  return sid.value_or(u"");
}

class Accounts : public ::testing::Test {
 protected:
  // The name is written in mixed case while the tests expect "STANDINPC", so they also cover the
  // conversion to upper case. Writing it again for each test replaces the member domain that the
  // LSA test sets.
  void SetUp() override { securitytest::writeSecuritySettings("computername=StandinPC\n"); }
};

TEST_F(Accounts, WellKnownSidsHaveTheirWindowsNames) {
  struct Case {
    const char16_t* sid;
    const char16_t* name;
    const char16_t* domain;
    SID_NAME_USE use;
  };
  const Case cases[] = {
      {u"S-1-5-18", u"SYSTEM", u"NT AUTHORITY", SidTypeWellKnownGroup},
      {u"S-1-5-32-544", u"Administrators", u"BUILTIN", SidTypeAlias},
      {u"S-1-5-32-545", u"Users", u"BUILTIN", SidTypeAlias},
      {u"S-1-5-32-546", u"Guests", u"BUILTIN", SidTypeAlias},
      {u"S-1-5-11", u"Authenticated Users", u"NT AUTHORITY", SidTypeWellKnownGroup},
      {u"S-1-5-7", u"ANONYMOUS LOGON", u"NT AUTHORITY", SidTypeWellKnownGroup},
      {u"S-1-1-0", u"Everyone", u"", SidTypeWellKnownGroup},
      {u"S-1-3-0", u"CREATOR OWNER", u"", SidTypeWellKnownGroup},
      {u"S-1-15-2-1", u"ALL APPLICATION PACKAGES", u"APPLICATION PACKAGE AUTHORITY", SidTypeWellKnownGroup},
  };
  for (const auto& c : cases) {
    auto sid = sidFrom(c.sid);
    auto found = lookupSid(sid.get());
    // Stops the test here, since the lines below dereference the result.
    ASSERT_TRUE(found) << platform::toUtf8(c.sid);
    EXPECT_EQ(found->name, c.name);
    EXPECT_EQ(found->domain, c.domain);
    EXPECT_EQ(found->use, c.use);
    // And back from the qualified name, as "%s\\%s" of domain and account gives it.
    EXPECT_EQ(lookupName(std::u16string(c.domain) + u"\\" + c.name), std::u16string(c.sid));
  }
}

TEST_F(Accounts, LinuxUsersAndGroupsAreAccountsOfTheComputer) {
  passwd* daemon = getpwnam("daemon");
  ASSERT_TRUE(daemon);
  std::u16string machine = machineSidText();
  ASSERT_EQ(machine.rfind(u"S-1-5-21-", 0), 0u) << platform::toUtf8(machine);
  // The uid is used before any further lookup, because getpwnam returns static storage that later
  // calls may overwrite. A daemon with uid 1 gets a SID ending in -1001.
  std::u16string daemonSid = machine + u"-" + platform::toUtf16(std::to_string(1000 + daemon->pw_uid));

  Lookup found;
  EXPECT_EQ(lookupName(u"daemon", &found), daemonSid);
  EXPECT_EQ(found.domain, u"STANDINPC");
  EXPECT_EQ(found.use, SidTypeUser);
  // Both the domain and the account part must match without regard to case.
  EXPECT_EQ(lookupName(u"standinpc\\DAEMON"), daemonSid);
  auto sid = sidFrom(daemonSid.c_str());
  auto back = lookupSid(sid.get());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, u"daemon");
  EXPECT_EQ(back->domain, u"STANDINPC");

  // The user and the group are both called root, and the name leads to the user's S-1-5-18. The
  // group is therefore looked up by SID, where gid 0 gives the RID 0x40000000.
  group* adm = getgrnam("root");
  ASSERT_TRUE(adm);
  EXPECT_EQ(lookupName(u"STANDINPC\\root"), u"S-1-5-18");  // root's account is the local system
  auto groupSid = sidFrom((machine + u"-" + platform::toUtf16(std::to_string(0x40000000u + adm->gr_gid))).c_str());
  auto groupFound = lookupSid(groupSid.get());
  ASSERT_TRUE(groupFound);
  EXPECT_EQ(groupFound->name, u"root");
  EXPECT_EQ(groupFound->use, SidTypeAlias);

  Lookup domain;
  lookupName(u"\\STANDINPC", &domain);
  EXPECT_EQ(domain.use, SidTypeDomain);
}

TEST_F(Accounts, UnknownSidsAndNamesAreNotMapped) {
  // This RID, 4000999, lies in the computer's own domain but stands for uid 3999999, which the
  // test takes to be unused. The other SID belongs to a foreign domain.
  std::u16string unknownUser = machineSidText() + u"-" + platform::toUtf16(std::to_string(1000 + 3999999));
  for (const std::u16string& text : {std::u16string(u"S-1-5-21-1-2-3-1001"), unknownUser}) {
    auto sid = sidFrom(text.c_str());
    DWORD nameSize = 0, domainSize = 0;
    SID_NAME_USE use;
    SetLastError(0);
    EXPECT_FALSE(LookupAccountSidW(nullptr, sid.get(), nullptr, &nameSize, nullptr, &domainSize, &use));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
  }
  // The daemon account exists, but only under the computer's name, so a foreign or BUILTIN
  // qualifier must not find it. The empty name must not map to anything either.
  for (const char16_t* name : {u"no-such-account-here", u"OTHERDOMAIN\\daemon", u"BUILTIN\\daemon", u""}) {
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use;
    SetLastError(0);
    EXPECT_FALSE(LookupAccountNameW(nullptr, name, nullptr, &sidSize, nullptr, &domainSize, &use));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED)) << platform::toUtf8(name);
  }
}

TEST_F(Accounts, TooSmallBuffersReportBothSizes) {
  auto sid = sidFrom(u"S-1-5-32-544");
  // Only the name buffer is too small, yet the call must report the needed size of both, so that
  // one retry is enough.
  WCHAR name[4], domain[32];
  DWORD nameSize = 4, domainSize = 32;
  SID_NAME_USE use;
  SetLastError(0);
  EXPECT_FALSE(LookupAccountSidW(nullptr, sid.get(), name, &nameSize, domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(nameSize, 15u);  // "Administrators" and the NUL
  EXPECT_EQ(domainSize, 8u);  // "BUILTIN" and the NUL

  // Eight bytes hold the fixed part of a SID but no subauthority. S-1-5-32-544 has two, hence 8 +
  // 4 * 2 = 16 bytes.
  BYTE sidBuffer[8];
  DWORD sidSize = sizeof sidBuffer;
  // The previous call replaced this count with the needed size, so it is set back to the real
  // capacity.
  domainSize = 32;
  SetLastError(0);
  EXPECT_FALSE(LookupAccountNameW(nullptr, u"Administrators", sidBuffer, &sidSize, domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(sidSize, 16u);
  EXPECT_EQ(domainSize, 8u);
}

// Runs in a child process and compares rather than prints: the exit code is 0 when its own machine
// SID equals the first argument.
TEST_CHILD_ROLE(print_machine_sid) {
  std::u16string machine = machineSidText();
  return platform::toUtf8(machine) == args.at(0) ? 0 : 1;
}

TEST_F(Accounts, MachineSidIsStablePerMachineRoot) {
  std::u16string machine = machineSidText();
  EXPECT_EQ(machineSidText(), machine);
  // A new process shares no memory with this one, so an equal SID shows that it was stored and not
  // merely kept in a variable.
  EXPECT_EQ(testsupport::runChild("print_machine_sid", {platform::toUtf8(machine)}), 0);
}

struct PolicyRecord {
  std::u16string name;
  std::u16string sid;
};

PolicyRecord queryPolicy(POLICY_INFORMATION_CLASS what) {
  LSA_HANDLE policy = nullptr;
  LSA_OBJECT_ATTRIBUTES attributes{};
  EXPECT_EQ(LsaOpenPolicy(nullptr, &attributes, 0x80000001, &policy), STATUS_SUCCESS);
  PVOID buffer = nullptr;
  EXPECT_EQ(LsaQueryInformationPolicy(policy, what, &buffer), STATUS_SUCCESS);
  auto* record = static_cast<POLICY_PRIMARY_DOMAIN_INFO*>(buffer);  // the account record has the same layout
  // Length counts bytes, so "CORP" has Length 8 and 4 characters. Name and SID are copied here
  // because the buffer is freed below.
  PolicyRecord result{std::u16string(record->Name.Buffer, record->Name.Length / 2),
                      record->Sid ? securitytest::sidText(record->Sid) : u""};
  EXPECT_EQ(LsaFreeMemory(buffer), STATUS_SUCCESS);
  EXPECT_EQ(LsaClose(policy), STATUS_SUCCESS);
  return result;
}

TEST_F(Accounts, LsaReportsTheAccountDomainAndTheMemberDomain) {
  PolicyRecord account = queryPolicy(PolicyAccountDomainInformation);
  EXPECT_EQ(account.name, u"STANDINPC");
  EXPECT_EQ(account.sid, machineSidText());

  PolicyRecord workgroup = queryPolicy(PolicyPrimaryDomainInformation);
  EXPECT_EQ(workgroup.name, u"WORKGROUP");
  EXPECT_EQ(workgroup.sid, u"");  // not in a domain: no SID

  // The settings change within the running process, and the next query must already report them.
  // The domain name comes back in upper case, "corp" as "CORP", while the DNS name is expected as
  // written.
  securitytest::writeSecuritySettings(
      "computername=StandinPC\nprimarydomain=corp\nprimarydomainsid=S-1-5-21-10-20-30\ndnsdomain=corp.example\n");
  PolicyRecord member = queryPolicy(PolicyPrimaryDomainInformation);
  EXPECT_EQ(member.name, u"CORP");
  EXPECT_EQ(member.sid, u"S-1-5-21-10-20-30");

  LSA_HANDLE policy = nullptr;
  // The access asked for when opening decides what the handle may query: with name lookup alone
  // the DNS domain is denied, and with the view right it is given.
  ASSERT_EQ(LsaOpenPolicy(nullptr, nullptr, POLICY_LOOKUP_NAMES, &policy), STATUS_SUCCESS);
  PVOID buffer = nullptr;
  ASSERT_EQ(LsaQueryInformationPolicy(policy, PolicyDnsDomainInformation, &buffer), STATUS_ACCESS_DENIED);
  LsaClose(policy);
  ASSERT_EQ(LsaOpenPolicy(nullptr, nullptr, POLICY_VIEW_LOCAL_INFORMATION, &policy), STATUS_SUCCESS);
  ASSERT_EQ(LsaQueryInformationPolicy(policy, PolicyDnsDomainInformation, &buffer), STATUS_SUCCESS);
  auto* dns = static_cast<POLICY_DNS_DOMAIN_INFO*>(buffer);
  EXPECT_EQ(std::u16string(dns->DnsDomainName.Buffer, dns->DnsDomainName.Length / 2), u"corp.example");
  EXPECT_EQ(securitytest::sidText(dns->Sid), u"S-1-5-21-10-20-30");
  LsaFreeMemory(buffer);
  // The handle has the view right, so this status concerns the information class and not the
  // access.
  EXPECT_EQ(LsaQueryInformationPolicy(policy, PolicyAuditLogInformation, &buffer), STATUS_INVALID_INFO_CLASS);
  LsaClose(policy);
  // The handle was closed just above, and a second close must be refused.
  EXPECT_EQ(LsaClose(policy), STATUS_INVALID_HANDLE);
}

TEST(Lsa, StatusCodesMapToWin32Errors) {
  struct Case {
    NTSTATUS status;
    ULONG error;
  };
  for (Case c : {Case{STATUS_SUCCESS, ERROR_SUCCESS}, Case{STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
                 Case{STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE}, Case{STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
                 Case{STATUS_NONE_MAPPED, ERROR_NONE_MAPPED}, Case{STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
                 Case{static_cast<NTSTATUS>(0xC0DE0001), ERROR_MR_MID_NOT_FOUND}})
    EXPECT_EQ(LsaNtStatusToWinError(c.status), c.error);
}

TEST_F(Accounts, WorkstationUserIsTheCallersAccount) {
  auto query = []() -> std::pair<std::u16string, std::u16string> {
    LPBYTE buffer = nullptr;
    EXPECT_EQ(NetWkstaUserGetInfo(nullptr, 1, &buffer), static_cast<NET_API_STATUS>(NERR_Success));
    auto* info = reinterpret_cast<WKSTA_USER_INFO_1*>(buffer);
    // The fields point into the returned buffer, so they are copied into strings before it is
    // freed.
    std::pair<std::u16string, std::u16string> result{info->wkui1_username, info->wkui1_logon_domain};
    EXPECT_EQ(std::u16string(info->wkui1_logon_server), u"STANDINPC");
    EXPECT_EQ(NetApiBufferFree(buffer), static_cast<NET_API_STATUS>(NERR_Success));
    return result;
  };
  EXPECT_EQ(query(), std::make_pair(std::u16string(u"SYSTEM"), std::u16string(u"NT AUTHORITY")));
  {
    // The impersonation ends with this block, so the calls after it run as the process's own user
    // again.
    platform::ScopedImpersonation as(platform::identityOfUser(getpwnam("daemon")->pw_uid));
    EXPECT_EQ(query(), std::make_pair(std::u16string(u"daemon"), std::u16string(u"STANDINPC")));
  }
  LPBYTE buffer = nullptr;
  // Level 0 and a non-null reserved argument are each refused, with different error codes.
  EXPECT_EQ(NetWkstaUserGetInfo(nullptr, 0, &buffer), static_cast<NET_API_STATUS>(ERROR_INVALID_LEVEL));
  WCHAR reserved[] = u"x";
  EXPECT_EQ(NetWkstaUserGetInfo(reserved, 1, &buffer), static_cast<NET_API_STATUS>(ERROR_INVALID_PARAMETER));
}

}  // namespace

namespace {

TEST(UserName, IsTheCallingThreadsUserWithTheSizeProtocolInCharacters) {
  // Root is the local system account.
  const std::string linuxName = geteuid() == 0 ? "SYSTEM" : getpwuid(geteuid())->pw_name;
  // Copying char by char is enough for an ASCII user name.
  const std::u16string expected(linuxName.begin(), linuxName.end());

  DWORD size = 0;
  SetLastError(0);
  EXPECT_FALSE(GetUserNameW(nullptr, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The size is in characters and includes the NUL: "SYSTEM" needs 7, not the 14 that a count in
  // bytes would give.
  EXPECT_EQ(size, expected.size() + 1);

  std::u16string tooSmall(expected.size(), u'?');
  size = static_cast<DWORD>(tooSmall.size());  // no room for the NUL
  EXPECT_FALSE(GetUserNameW(tooSmall.data(), &size));
  EXPECT_EQ(size, expected.size() + 1);

  char16_t buffer[64] = {};
  size = 64;
  ASSERT_TRUE(GetUserNameW(buffer, &size));
  EXPECT_EQ(std::u16string(buffer), expected);
  // On success the NUL is still counted, unlike in LookupAccountSidW, which leaves it out.
  EXPECT_EQ(size, expected.size() + 1);

  // A thread that acts for another user names that user.
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  platform::ScopedImpersonation asNobody(platform::identityOfUser(nobody->pw_uid));
  // The call before left the used length here, so the full capacity is set again.
  size = 64;
  ASSERT_TRUE(GetUserNameW(buffer, &size));
  EXPECT_EQ(std::u16string(buffer), u"nobody");
}

}  // namespace
