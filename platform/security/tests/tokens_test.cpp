/*
 * Tests what access tokens say about their user, session and logon, and which handle rights each
 * operation needs. Most tests read a token into a small view and compare its fields, taking the
 * thread's token if there is one and the process's otherwise. Impersonation changes only the
 * thread's token, so tests that use it also check or restore the fallback to the system account.
 * The last tests use child processes under another uid to open tokens across processes, in both
 * directions, and need the suite to run as root.
 */
#include <gtest/gtest.h>

#include <platform/identity.h>
#include <platform/sessions.h>

#include <errhandlingapi.h>
#include <handleapi.h>
#include <processthreadsapi_token.h>
#include <securitybaseapi.h>
#include <processthreadsapi_process.h>
#include <synchapi.h>
#include <winbase_accounts.h>
#include <winerror.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "test_helpers.h"
#include "support/child_process.h"

namespace {

struct TokenView {
  std::u16string user;
  std::u16string domain;
  std::u16string sid;
  DWORD session = 0;
  LUID logon{};
};

TokenView viewToken(HANDLE token) {
  TokenView view;
  DWORD needed = 0;
  // Asking without a buffer must fail but report the size needed; the second call then uses
  // exactly that size.
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buffer(needed);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed));
  // The SID lies inside the buffer, so the buffer has to stay alive until the text and the account
  // name have been read.
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  view.sid = securitytest::sidText(sid);
  WCHAR name[256], domain[256];
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use;
  // An SID without an account leaves user and domain empty, while the SID text is filled in
  // regardless.
  if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
    view.user = name;
    view.domain = domain;
  }
  EXPECT_TRUE(GetTokenInformation(token, TokenSessionId, &view.session, sizeof view.session, &needed));
  TOKEN_STATISTICS statistics{};
  EXPECT_TRUE(GetTokenInformation(token, TokenStatistics, &statistics, sizeof statistics, &needed));
  view.logon = statistics.AuthenticationId;
  return view;
}

// The token the calling thread acts with, the way the event-log and system
// helpers open it: the thread's, else the process's.
TokenView currentToken() {
  HANDLE token = nullptr;
  // A thread that impersonates no one has no token of its own; that expected failure leads to the
  // process token, and any other error is reported.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  }
  TokenView view = viewToken(token);
  CloseHandle(token);
  return view;
}

uint32_t daemonUid() {
  passwd* entry = getpwnam("daemon");
  return entry ? entry->pw_uid : 1;
}

TEST(Tokens, ProcessTokenIsTheLocalSystemAccountForRoot) {
  ASSERT_EQ(geteuid(), 0u) << "the suite runs as root";
  TokenView view = currentToken();
  EXPECT_EQ(view.sid, u"S-1-5-18");
  EXPECT_EQ(view.user, u"SYSTEM");
  EXPECT_EQ(view.domain, u"NT AUTHORITY");
  EXPECT_EQ(view.session, 0u);
  // 0x3e7 is the fixed logon id of the local system account.
  EXPECT_EQ(view.logon.LowPart, 0x3e7u);
}

TEST(Tokens, ThreadWithoutIdentityHasNoToken) {
  HANDLE token = reinterpret_cast<HANDLE>(0x1);
  SetLastError(0);
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
  // The third argument only chooses whose rights the open is checked against, so without a thread
  // token both forms end in the same error.
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
}

TEST(Tokens, ImpersonatingThreadReportsItsUserSessionAndLogonThenFallsBack) {
  securitytest::writeSecuritySettings("computername=standinpc\n");
  {
    std::ofstream record(platform::sessionRecordFolder() / "3");
    record << "uid=" << daemonUid() << "\nlogonid=0x5a5a0001\n";
  }
  platform::Identity daemon = platform::identityOfUser(daemonUid());
  EXPECT_EQ(daemon.sessionId, 3u);
  HANDLE primary = platform::createToken(daemon);
  ASSERT_TRUE(ImpersonateLoggedOnUser(primary));

  TokenView view = currentToken();
  EXPECT_EQ(view.user, u"daemon");
  EXPECT_EQ(view.domain, u"STANDINPC");
  EXPECT_EQ(view.session, 3u);
  EXPECT_EQ(view.logon.LowPart, 0x5a5a0001u);
  EXPECT_EQ(view.logon.HighPart, 0);

  // The impersonation belongs to this thread alone.
  TokenView other;
  // The new thread has no impersonation and reports the process's user. Joining before the
  // comparison guarantees that the view has been written.
  std::thread([&] { other = currentToken(); }).join();
  EXPECT_EQ(other.user, u"SYSTEM");

  ASSERT_TRUE(RevertToSelf());
  EXPECT_EQ(currentToken().user, u"SYSTEM");
  CloseHandle(primary);
  // If the record stayed, later lookups of the daemon user would still find session 3.
  std::filesystem::remove(platform::sessionRecordFolder() / "3");
}

TEST(Tokens, DuplicateIntoAQueryTokenAsTheSystemHelpersDo) {
  // The logon id is wider than 32 bits on purpose, to check the split into a LUID: 0x1234567890
  // gives the low part 0x34567890 and the high part 0x12.
  platform::ScopedImpersonation as(platform::Identity{daemonUid(), 4, 0x1234567890ull, false});
  HANDLE original = nullptr;
  // The handle is opened without TOKEN_QUERY, so reading from it must be refused even though the
  // thread is acting with this very token.
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_DUPLICATE | TOKEN_IMPERSONATE, TRUE, &original));
  DWORD needed = 0;
  DWORD session = 0;
  SetLastError(0);
  EXPECT_FALSE(GetTokenInformation(original, TokenSessionId, &session, sizeof session, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  HANDLE copy = nullptr;
  // Duplicating needs only TOKEN_DUPLICATE on the source, and the copy gets the rights asked for
  // here. That turns an unreadable handle into a readable one, which stays valid after the
  // original is closed.
  ASSERT_TRUE(DuplicateTokenEx(original, TOKEN_QUERY, nullptr, SecurityImpersonation, TokenPrimary, &copy));
  CloseHandle(original);
  TokenView view = viewToken(copy);
  EXPECT_EQ(view.session, 4u);
  EXPECT_EQ(view.logon.LowPart, 0x34567890u);
  EXPECT_EQ(view.logon.HighPart, 0x12);

  SetLastError(0);
  HANDLE again = nullptr;
  // The copy carries TOKEN_QUERY alone, so it cannot itself be duplicated.
  EXPECT_FALSE(DuplicateTokenEx(copy, TOKEN_QUERY, nullptr, SecurityImpersonation, TokenPrimary, &again));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(copy);
}

TEST(Tokens, SizeProtocolAndBadRequests) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  struct Case {
    TOKEN_INFORMATION_CLASS what;
    DWORD size;
  };
  // TokenUser needs 16 bytes for the structure on a 64-bit system plus 12 for S-1-5-18, which has
  // one subauthority. The 2-byte buffer is too small for all three classes.
  for (Case c : {Case{TokenUser, 16 + 12}, Case{TokenSessionId, 4}, Case{TokenStatistics, 56}}) {
    BYTE small[2];
    DWORD needed = 0;
    SetLastError(0);
    EXPECT_FALSE(GetTokenInformation(token, c.what, small, sizeof small, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, c.size) << c.what;
  }
  DWORD needed = 0;
  ASSERT_FALSE(GetTokenInformation(token, TokenGroups, nullptr, 0, &needed));
  std::vector<BYTE> groups(needed);
  ASSERT_TRUE(GetTokenInformation(token, TokenGroups, groups.data(), needed, &needed));
  auto* list = reinterpret_cast<TOKEN_GROUPS*>(groups.data());
  std::vector<std::u16string> texts;
  for (DWORD i = 0; i < list->GroupCount; ++i) texts.push_back(securitytest::sidText(list->Groups[i].Sid));
  // Administrators and Authenticated Users must both be present; the search leaves their order
  // open.
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"S-1-5-32-544"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"S-1-5-11"), texts.end());

  SetLastError(0);
  // This handle has only TOKEN_QUERY and is refused for its rights, while the primary token
  // created below is refused for its type.
  EXPECT_FALSE(SetThreadToken(nullptr, token));  // a primary token cannot be a thread's
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(token);

  HANDLE primary = platform::createToken(platform::identityOfUser(daemonUid()), TokenPrimary);
  SetLastError(0);
  EXPECT_FALSE(SetThreadToken(nullptr, primary));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_TOKEN_TYPE));
  HANDLE impersonation = platform::createToken(platform::identityOfUser(daemonUid()), TokenImpersonation);
  EXPECT_TRUE(SetThreadToken(nullptr, impersonation));
  EXPECT_EQ(currentToken().user, u"daemon");
  // Setting a null token ends the impersonation, as RevertToSelf does.
  EXPECT_TRUE(SetThreadToken(nullptr, nullptr));
  EXPECT_EQ(currentToken().user, u"SYSTEM");
  CloseHandle(primary);
  CloseHandle(impersonation);

  SetLastError(0);
  EXPECT_FALSE(GetTokenInformation(reinterpret_cast<HANDLE>(0x7ffc), TokenUser, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace

namespace {

constexpr uint32_t kNobody = 65534;

// A process of another user that lives until it is killed.
TEST_CHILD_ROLE(token_owner_nobody) {
  // The group has to change first: once the uid is no longer root's, the process may not change
  // its group. Exit code 100 marks a failed setup.
  if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 100;
  // The loop is needed because pause returns after a handled signal.
  for (;;) pause();
}

// The effective uid /proc reports for a process; -1 once it is gone.
long procUid(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Uid:", 0) == 0) {
      unsigned long real = 0, effective = 0;
      // The line lists the real uid before the effective one, and the space in the format also
      // matches the tabs between them.
      if (std::sscanf(line.c_str(), "Uid: %lu %lu", &real, &effective) == 2) return static_cast<long>(effective);
    }
  return -1;
}

TEST(Tokens, AnotherProcessTokenCarriesThatProcessUserAndNeedsAQueryRight) {
  ASSERT_EQ(geteuid(), 0u) << "the suite runs as root";
  testsupport::ChildProcess child("token_owner_nobody");
  // The child starts with the suite's uid and changes it a moment later. Opening its token too
  // early would show root's SID, so the test waits until /proc reports the new uid and gives up if
  // the child is gone.
  while (procUid(child.pid()) != static_cast<long>(kNobody)) {
    ASSERT_NE(procUid(child.pid()), -1L) << "the child could not take the other user";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::u16string nobodySid = securitytest::sidText(platform::userSidOf(platform::identityOfUser(kNobody)));
  struct Case {
    DWORD rights;
    DWORD error;  // 0: the token opens
  };
  for (const Case& c : {Case{PROCESS_QUERY_LIMITED_INFORMATION, 0}, Case{PROCESS_QUERY_INFORMATION, 0},
                        Case{SYNCHRONIZE, static_cast<DWORD>(ERROR_ACCESS_DENIED)}}) {
    SCOPED_TRACE(c.rights);
    HANDLE process = OpenProcess(c.rights, FALSE, static_cast<DWORD>(child.pid()));
    // The process opens with any of the three rights; the difference only shows when its token is
    // requested, which takes one of the two query rights.
    ASSERT_NE(process, nullptr);
    HANDLE token = nullptr;
    const BOOL opened = OpenProcessToken(process, TOKEN_QUERY, &token);
    if (c.error) {
      EXPECT_FALSE(opened);
      EXPECT_EQ(GetLastError(), c.error);
    } else {
      ASSERT_TRUE(opened);
      EXPECT_EQ(viewToken(token).sid, nobodySid);
      CloseHandle(token);
    }
    CloseHandle(process);
  }
  // An event is a valid handle but not a process, so the error is about the handle and not about
  // access.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE token = nullptr;
  EXPECT_FALSE(OpenProcessToken(event, TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
}

// The other way round: an ordinary user may not open root's process token.
TEST_CHILD_ROLE(open_parent_token_as_nobody) {
  // The parent is the test process, which runs as root.
  const DWORD parent = static_cast<DWORD>(getppid());
  if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 100;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent);
  if (!process) return 1;
  HANDLE token = nullptr;
  const BOOL opened = OpenProcessToken(process, TOKEN_QUERY, &token);
  // The error is saved before CloseHandle, which could overwrite it.
  const DWORD error = GetLastError();
  CloseHandle(process);
  // The codes separate the outcomes: 1 means the process could not be opened, 2 that the token
  // opened after all, and 3 that it was refused with another error.
  if (opened) return 2;
  return error == ERROR_ACCESS_DENIED ? 0 : 3;
}

TEST(Tokens, AnOrdinaryUserCannotOpenTheSystemAccountsProcessToken) {
  ASSERT_EQ(geteuid(), 0u) << "the suite runs as root";
  EXPECT_EQ(testsupport::runChild("open_parent_token_as_nobody"), 0);
}

}  // namespace
