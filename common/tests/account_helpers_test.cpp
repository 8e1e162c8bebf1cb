/*
 * Runs the account helpers as two callers, the process itself and a thread impersonating daemon,
 * and compares the user, domain, session and logon id they report with what the tests set up.
 * whoCalls gathers these values for whichever identity is current. The fixture resets the computer
 * name and empties the security settings before each of its tests, so a domain written by one
 * cannot reach the next. The other tests cover buffer sizes, counted strings, SIDs and privileges.
 */
#include "common/account_helpers.h"

#include <platform/identity.h>
#include <platform/machine_root.h>
#include <platform/sessions.h>
#include <platform/system_settings.h>

#include <gtest/gtest.h>

#include <pwd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

struct Caller {
  DWORD session = 0, logonLow = 0, logonHigh = 0;
  std::u16string user, domain;
};

// What the helpers report for the calling thread, both ways of reading the
// session, and the account by the two-call size protocol.
Caller whoCalls() {
  Caller caller;
  // The first pass fills caller and the second must agree with it. The 0xFFFF start values expose
  // a call that returns true without writing its outputs, as the sessions expected here are 0 and
  // 3.
  for (bool duplicate : {false, true}) {
    DWORD session = 0xFFFF, low = 0xFFFF, high = 0xFFFF;
    EXPECT_TRUE(getTokenSessionAndLogonId(duplicate, &session, &low, &high)) << duplicate;
    if (duplicate) {
      EXPECT_EQ(session, caller.session);
      EXPECT_EQ(low, caller.logonLow);
      EXPECT_EQ(high, caller.logonHigh);
    }
    caller.session = session, caller.logonLow = low, caller.logonHigh = high;
  }
  DWORD userSize = 0, domainSize = 0;
  // Without buffers the call must fail yet set both sizes, NUL included; the vectors are then made
  // exactly that long for the second call.
  EXPECT_FALSE(getTokenUserAndDomain(nullptr, &userSize, nullptr, &domainSize));
  std::vector<WCHAR> user(userSize), domain(domainSize);
  EXPECT_TRUE(getTokenUserAndDomain(user.data(), &userSize, domain.data(), &domainSize));
  caller.user = user.data();
  caller.domain = domain.data();
  return caller;
}

// The host must have a daemon account; its uid is looked up because it can differ between systems.
uint32_t daemonUid() { return getpwnam("daemon")->pw_uid; }

class AccountHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setSystemSetting("computername", "STANDINPC");
    std::ofstream(platform::stateFolder("security") / "security.conf", std::ios::trunc) << "";
  }
  static void writeSecuritySettings(const char* text) {
    std::ofstream(platform::stateFolder("security") / "security.conf", std::ios::trunc) << text;
  }
};

TEST_F(AccountHelpers, AnImpersonatingThreadReportsItsUserAndLogonSession) {
  std::filesystem::create_directories(platform::sessionRecordFolder());
  // The record's file name is the session number. The 64-bit logon id 0x100004242 is reported in
  // two halves, high 1 and low 0x4242.
  std::ofstream(platform::sessionRecordFolder() / "3") << "uid=" << daemonUid() << "\nlogonid=0x100004242\n";
  {
    // Lasts until the closing brace, so the second whoCalls below runs as the process again.
    platform::ScopedImpersonation as(platform::identityOfUser(daemonUid()));
    const Caller daemon = whoCalls();
    EXPECT_EQ(daemon.user, u"daemon");
    EXPECT_EQ(daemon.domain, u"STANDINPC");
    EXPECT_EQ(daemon.session, 3u);
    EXPECT_EQ(daemon.logonLow, 0x4242u);
    EXPECT_EQ(daemon.logonHigh, 1u);
    std::u16string user, domain;
    EXPECT_TRUE(getLoggedOnUserAndDomain(user, domain));
    EXPECT_EQ(user, u"daemon");
    EXPECT_EQ(domain, u"STANDINPC");
  }
  // Without an identity of its own the thread is the process: root, the
  // local system account in the services' session.
  const Caller process = whoCalls();
  EXPECT_EQ(process.user, u"SYSTEM");
  EXPECT_EQ(process.domain, u"NT AUTHORITY");
  EXPECT_EQ(process.session, 0u);
  EXPECT_EQ(process.logonLow, static_cast<DWORD>(platform::kSystemLogonId));
  EXPECT_EQ(process.logonHigh, 0u);
}

TEST_F(AccountHelpers, TooSmallBuffersGetTheSizesNeeded) {
  WCHAR user[3], domain[3];
  DWORD userSize = 3, domainSize = 3;
  EXPECT_FALSE(getTokenUserAndDomain(user, &userSize, domain, &domainSize));
  EXPECT_EQ(userSize, 7u);     // "SYSTEM" and its NUL
  EXPECT_EQ(domainSize, 13u);  // "NT AUTHORITY"
}

TEST_F(AccountHelpers, PrimaryDomainOnlyForAMemberOfADomain) {
  EXPECT_EQ(getPrimaryDomainName(), u"");  // a workgroup
  writeSecuritySettings("primarydomain=corp\nprimarydomainsid=S-1-5-21-10-20-30\n");
  EXPECT_EQ(getPrimaryDomainName(), u"CORP");
}

TEST_F(AccountHelpers, CopiesOfCountedStringsEndInANul) {
  // The length passed below is in bytes: 8 bytes are 4 units, so the X behind them must not be
  // copied.
  const WCHAR counted[] = {u'C', u'O', u'R', u'P', u'X'};  // no NUL of its own
  LPWSTR copy = nullptr;
  ASSERT_EQ(copyLsaUnicodeString(&copy, 8, counted), 1);
  EXPECT_EQ(std::u16string(copy), u"CORP");
  LocalFree(copy);
  // A null source of length 0 still yields an allocated empty string, which the caller frees like
  // the other.
  ASSERT_EQ(copyLsaUnicodeString(&copy, 0, nullptr), 1);
  EXPECT_EQ(std::u16string(copy), u"");
  LocalFree(copy);
}

TEST_F(AccountHelpers, AccountSidsAsTextOrTheLookupsError) {
  DWORD error = 0;
  const std::u16string machine = getAccountSidString(u"\\STANDINPC", error);
  EXPECT_EQ(machine.rfind(u"S-1-5-21-", 0), 0u) << std::string(machine.begin(), machine.end());
  // A user is the machine's SID with the relative id 1000 + uid.
  const std::string rid = std::to_string(1000 + daemonUid());
  EXPECT_EQ(getAccountSidString(u"daemon", error), machine + u"-" + std::u16string(rid.begin(), rid.end()));
  EXPECT_EQ(getAccountSidString(u"SYSTEM", error), u"S-1-5-18");

  // Cleared first, so that the code checked below can only come from the failed lookup.
  error = 0;
  EXPECT_EQ(getAccountSidString(u"no-such-account", error), u"");
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NONE_MAPPED));
}

TEST(Privilege, EnabledOnlyWhenHeld) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  EXPECT_TRUE(enablePrivilege(token, u"SeTakeOwnershipPrivilege", true));
  EXPECT_TRUE(enablePrivilege(token, u"SeTakeOwnershipPrivilege", false));
  EXPECT_FALSE(enablePrivilege(token, u"SeNoSuchPrivilege", true));
  CloseHandle(token);
}

}  // namespace
