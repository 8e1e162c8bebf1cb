#include <gtest/gtest.h>

#include <platform/identity.h>
#include <platform/sessions.h>

#include <errhandlingapi.h>
#include <handleapi.h>
#include <processthreadsapi_process.h>
#include <processthreadsapi_token.h>
#include <synchapi.h>
#include <securitybaseapi.h>
#include <winbase_accounts.h>
#include <winerror.h>

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "test_helpers.h"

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
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buffer(needed);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed));
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  view.sid = securitytest::sidText(sid);
  WCHAR name[256], domain[256];
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use;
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
  EXPECT_EQ(view.logon.LowPart, 0x3e7u);
}

TEST(Tokens, ThreadWithoutIdentityHasNoToken) {
  HANDLE token = reinterpret_cast<HANDLE>(0x1);
  SetLastError(0);
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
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
  std::thread([&] { other = currentToken(); }).join();
  EXPECT_EQ(other.user, u"SYSTEM");

  ASSERT_TRUE(RevertToSelf());
  EXPECT_EQ(currentToken().user, u"SYSTEM");
  CloseHandle(primary);
  std::filesystem::remove(platform::sessionRecordFolder() / "3");
}

TEST(Tokens, DuplicateIntoAQueryTokenAsTheSystemHelpersDo) {
  platform::ScopedImpersonation as(platform::Identity{daemonUid(), 4, 0x1234567890ull, false});
  HANDLE original = nullptr;
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_DUPLICATE | TOKEN_IMPERSONATE, TRUE, &original));
  DWORD needed = 0;
  DWORD session = 0;
  SetLastError(0);
  EXPECT_FALSE(GetTokenInformation(original, TokenSessionId, &session, sizeof session, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateTokenEx(original, TOKEN_QUERY, nullptr, SecurityImpersonation, TokenPrimary, &copy));
  CloseHandle(original);
  TokenView view = viewToken(copy);
  EXPECT_EQ(view.session, 4u);
  EXPECT_EQ(view.logon.LowPart, 0x34567890u);
  EXPECT_EQ(view.logon.HighPart, 0x12);

  SetLastError(0);
  HANDLE again = nullptr;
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
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"S-1-5-32-544"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"S-1-5-11"), texts.end());

  SetLastError(0);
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
  EXPECT_TRUE(SetThreadToken(nullptr, nullptr));
  EXPECT_EQ(currentToken().user, u"SYSTEM");
  CloseHandle(primary);
  CloseHandle(impersonation);

  SetLastError(0);
  EXPECT_FALSE(GetTokenInformation(reinterpret_cast<HANDLE>(0x7ffc), TokenUser, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace

TEST_CHILD_ROLE(otherUserProcess) {
  if (setgid(65534) != 0 || setuid(daemonUid()) != 0) return 100;
  pause();  // until the test ends it
  return 0;
}

TEST(Tokens, AnotherProcessesTokenCarriesThatProcessesUser) {
  ASSERT_EQ(geteuid(), 0u) << "the suite runs as root";
  testsupport::ChildProcess child("otherUserProcess");
  const std::u16string expected = securitytest::sidText(platform::userSidOf(platform::identityOfUser(daemonUid())));
  HANDLE process = nullptr, token = nullptr;
  // The child has dropped to its user once its status says so.
  for (int i = 0; i < 2000; ++i) {
    if (process) CloseHandle(process);
    process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child.pid()));
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(OpenProcessToken(process, TOKEN_QUERY, &token));
    if (viewToken(token).sid == expected) break;
    CloseHandle(token);
    token = nullptr;
    usleep(1000);
  }
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(viewToken(token).session, platform::identityOfUser(daemonUid()).sessionId);
  CloseHandle(token);
  child.kill();
  child.wait();
  // An ended process has no token to give.
  EXPECT_FALSE(OpenProcessToken(process, TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(process);
  // A handle that is not a process.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_FALSE(OpenProcessToken(event, TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
}
