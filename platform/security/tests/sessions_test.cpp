/*
 * Tests how login session records become sessions, identities and tokens. The fixture writes small
 * text records into the session folder, and the tests then read them back through the WTS
 * functions and through the identity lookup, so both views must agree on the same files. The
 * expected names, states and counts therefore follow directly from the records that SetUp writes.
 * The suite must run as root, since session 0 and the right to take a user's token are expected of
 * the caller.
 */
#include <gtest/gtest.h>

#include <platform/identity.h>
#include <platform/sessions.h>

#include <errhandlingapi.h>
#include <handleapi.h>
#include <processthreadsapi_token.h>
#include <securitybaseapi.h>
#include <winerror.h>
#include <wtsapi32.h>

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "test_helpers.h"

namespace {

uint32_t daemonUid() { return getpwnam("daemon")->pw_uid; }
uint32_t nobodyUid() { return getpwnam("nobody")->pw_uid; }

// SetUp gives one user two sessions, 2 disconnected and 5 active, and another user session 7 with
// a protocol setting. Records without a state line count as active. The records are rewritten
// before each test, so a test may change one of them.
class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    securitytest::writeSecuritySettings("computername=StandinPC\n");
    record("2", "uid=" + std::to_string(daemonUid()) + "\nstate=disconnected\n");
    record("5", "uid=" + std::to_string(daemonUid()) + "\nlogonid=0x77\n");
    record("7", "uid=" + std::to_string(nobodyUid()) + "\nprotocol=2\n");
    record("notes", "uid=1\n");  // not a session id: ignored
  }
  static void record(const std::string& name, const std::string& text) {
    // Opening the stream truncates the file, so a second call replaces a record whole. The
    // temporary stream closes at the end of the statement, and the next lookup sees the full text.
    std::ofstream(platform::sessionRecordFolder() / name) << text;
  }
};

TEST_F(Sessions, UsersRunInTheirActiveSessionWithItsLogonId) {
  platform::Identity daemon = platform::identityOfUser(daemonUid());
  // The daemon user has records 2 and 5; the disconnected one is passed over.
  EXPECT_EQ(daemon.sessionId, 5u);
  EXPECT_EQ(daemon.logonId, 0x77u);
  platform::Identity nobody = platform::identityOfUser(nobodyUid());
  EXPECT_EQ(nobody.sessionId, 7u);
  // A record without a logonid line gets 0x10000 plus the session number, here 0x10007.
  EXPECT_EQ(nobody.logonId, 0x10000u + 7);
  // A user with no record falls into session 0, as the services do.
  platform::Identity stranger = platform::identityOfUser(4000000);
  EXPECT_EQ(stranger.sessionId, 0u);

  DWORD session = 99;
  ASSERT_TRUE(ProcessIdToSessionId(static_cast<DWORD>(getpid()), &session));
  EXPECT_EQ(session, 0u);  // root runs with the services
  SetLastError(0);
  EXPECT_FALSE(ProcessIdToSessionId(0x7ffffff0, &session));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Sessions, EnumerationListsTheServicesSessionAndEveryLogin) {
  PWTS_SESSION_INFOW list = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count));
  std::map<DWORD, std::pair<std::u16string, WTS_CONNECTSTATE_CLASS>> seen;
  // The names are copied into the map here, because the list and its strings are gone after
  // WTSFreeMemory.
  for (DWORD i = 0; i < count; ++i) seen[list[i].SessionId] = {list[i].pWinStationName, list[i].State};
  WTSFreeMemory(list);
  using Entry = std::pair<std::u16string, WTS_CONNECTSTATE_CLASS>;
  // Comparing maps makes the order of the list irrelevant. Session 0 appears without having a
  // record, the file "notes" does not appear, and the remote session's name carries its number.
  EXPECT_EQ(seen, (std::map<DWORD, Entry>{{0, {u"Services", WTSDisconnected}},
                                           {2, {u"Console", WTSDisconnected}},
                                           {5, {u"Console", WTSActive}},
                                           {7, {u"RDP-Tcp#7", WTSActive}}}));
  // The third argument is the structure version, and only 1 is accepted here.
  SetLastError(0);
  EXPECT_FALSE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 2, &list, &count));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Session 2 is at the console but disconnected and 7 is active but remote, which leaves 5.
  EXPECT_EQ(WTSGetActiveConsoleSessionId(), 5u);
}

TEST_F(Sessions, SessionInformationNamesTheUserAndProtocol) {
  auto text = [](DWORD session, WTS_INFO_CLASS what) {
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    EXPECT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, what, &buffer, &bytes));
    std::u16string value = buffer;
    // The size is in bytes and includes the terminator: "daemon" gives (6 + 1) * 2 = 14.
    EXPECT_EQ(bytes, (value.size() + 1) * 2);
    WTSFreeMemory(buffer);
    return value;
  };
  EXPECT_EQ(text(5, WTSUserName), u"daemon");
  // The domain is the computer name from the settings in upper case.
  EXPECT_EQ(text(5, WTSDomainName), u"STANDINPC");
  EXPECT_EQ(text(7, WTSWinStationName), u"RDP-Tcp#7");
  // Session 0 has no user, which is an empty name and not an error.
  EXPECT_EQ(text(0, WTSUserName), u"");

  LPWSTR buffer = nullptr;
  DWORD bytes = 0;
  ASSERT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 7, WTSClientProtocolType, &buffer, &bytes));
  EXPECT_EQ(bytes, 2u);
  // The buffer is typed as text, but for this class it holds a single USHORT, hence the cast and
  // the size of 2.
  EXPECT_EQ(*reinterpret_cast<USHORT*>(buffer), WTS_PROTOCOL_TYPE_RDP);
  WTSFreeMemory(buffer);
  // WTS_CURRENT_SESSION stands for the caller's own session, which is 0 for root.
  ASSERT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSSessionId, &buffer, &bytes));
  EXPECT_EQ(*reinterpret_cast<DWORD*>(buffer), 0u);
  WTSFreeMemory(buffer);
  SetLastError(0);
  EXPECT_FALSE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 42, WTSUserName, &buffer, &bytes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Sessions, ClientAndSessionRecordsDescribeTheRemoteClient) {
  // The record is replaced whole, so the uid and protocol lines from SetUp have to be repeated.
  record("7", "uid=" + std::to_string(nobodyUid()) + "\nprotocol=2\nclientname=THIN-7\nclientaddress=10.1.2.3\n");
  LPWSTR buffer = nullptr;
  DWORD bytes = 0;
  ASSERT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 7, WTSClientInfo, &buffer, &bytes));
  ASSERT_EQ(bytes, sizeof(WTSCLIENTW));
  const auto* client = reinterpret_cast<const WTSCLIENTW*>(buffer);
  EXPECT_EQ(std::u16string(client->ClientName), u"THIN-7");
  EXPECT_EQ(client->ClientAddressFamily, 2u);
  // Each number of the address fills one USHORT from index 0, and the element after the fourth
  // stays zero.
  EXPECT_EQ((std::vector<USHORT>(client->ClientAddress, client->ClientAddress + 5)),
            (std::vector<USHORT>{10, 1, 2, 3, 0}));
  WTSFreeMemory(buffer);
  // A session at the console has no client address.
  ASSERT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 5, WTSClientInfo, &buffer, &bytes));
  EXPECT_EQ(reinterpret_cast<const WTSCLIENTW*>(buffer)->ClientAddressFamily, 0u);
  WTSFreeMemory(buffer);

  ASSERT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 7, WTSSessionInfo, &buffer, &bytes));
  ASSERT_EQ(bytes, sizeof(WTSINFOW));
  const auto* info = reinterpret_cast<const WTSINFOW*>(buffer);
  EXPECT_EQ(info->SessionId, 7u);
  EXPECT_EQ(info->State, WTSActive);
  EXPECT_EQ(std::u16string(info->WinStationName), u"RDP-Tcp#7");
  EXPECT_EQ(std::u16string(info->UserName), u"nobody");
  EXPECT_EQ(std::u16string(info->Domain), u"STANDINPC");
  WTSFreeMemory(buffer);
}

TEST_F(Sessions, OnlyThisComputerOpensAsAServer) {
  // The computer name is matched without regard to case: the setting reads StandinPC. The strings
  // are not const because WTSOpenServerW takes a writable pointer.
  std::u16string names[] = {u"", u"localhost", u"standinpc"};
  for (auto& name : names) {
    HANDLE server = WTSOpenServerW(name.data());
    ASSERT_NE(server, nullptr);
    PWTS_SESSION_INFOW list = nullptr;
    DWORD count = 0;
    EXPECT_TRUE(WTSEnumerateSessionsW(server, 0, 1, &list, &count));
    // Session 0 and the three numbered records make four.
    EXPECT_EQ(count, 4u);
    WTSFreeMemory(list);
    WTSCloseServer(server);
  }
  std::u16string other = u"OTHER-PC";
  SetLastError(0);
  EXPECT_EQ(WTSOpenServerW(other.data()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
  PWTS_SERVER_INFOW servers = nullptr;
  // Starting at 9 shows that the call writes the zero; finding no servers counts as success.
  DWORD count = 9;
  EXPECT_TRUE(WTSEnumerateServersW(nullptr, 0, 1, &servers, &count));
  EXPECT_EQ(count, 0u);
  WTSFreeMemory(servers);
}

TEST_F(Sessions, UserTokenOfASessionCarriesItsIdentity) {
  HANDLE token = nullptr;
  ASSERT_TRUE(WTSQueryUserToken(5, &token));
  auto identity = platform::tokenIdentity(token);
  ASSERT_TRUE(identity);
  EXPECT_EQ(*identity, (platform::Identity{daemonUid(), 5, 0x77, false}));
  CloseHandle(token);

  // Session 0 has no user and session 42 does not exist; both give the same error.
  for (ULONG session : {0u, 42u}) {
    SetLastError(0);
    EXPECT_FALSE(WTSQueryUserToken(session, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
  }
  // Only the local system account may take a user's token.
  platform::ScopedImpersonation as(platform::identityOfUser(daemonUid()));
  SetLastError(0);
  EXPECT_FALSE(WTSQueryUserToken(5, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
}

}  // namespace
