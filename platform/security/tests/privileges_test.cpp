/*
 * Checks how privilege names map to LUIDs and what AdjustTokenPrivileges reports, both for the
 * user running the suite and for one without privileges. The enabling helper returns the call's
 * result together with its last error, because TRUE alone does not say whether the privilege was
 * assigned. The unprivileged checks run in a child process that changes its user, and its exit
 * code tells the parent which step failed.
 */
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <handleapi.h>
#include <processthreadsapi_token.h>
#include <securitybaseapi.h>
#include <winbase_accounts.h>
#include <winerror.h>

#include "support/child_process.h"

namespace {

LUID privilege(const char16_t* name) {
  LUID luid{};
  EXPECT_TRUE(LookupPrivilegeValueW(nullptr, name, &luid));
  return luid;
}

// Enables one privilege: the call's result and its last error.
std::pair<BOOL, DWORD> enable(HANDLE token, const char16_t* name, bool on) {
  TOKEN_PRIVILEGES state{1, {{privilege(name), on ? static_cast<DWORD>(SE_PRIVILEGE_ENABLED) : 0u}}};
  // AdjustTokenPrivileges sets the last error on success too, so a start value that no result here
  // uses proves that the code compared afterwards came from the call.
  SetLastError(12345);
  const BOOL ok = AdjustTokenPrivileges(token, FALSE, &state, 0, nullptr, nullptr);
  return {ok, GetLastError()};
}

TEST(Privileges, NamesAndTheirLuids) {
  EXPECT_EQ(privilege(SE_TAKE_OWNERSHIP_NAME).LowPart, 9u);
  EXPECT_EQ(privilege(u"sechangenotifyprivilege").LowPart, 23u);
  LUID luid{};
  EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeNoSuchPrivilege", &luid));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
}

TEST(Privileges, AdministratorsHoldEveryPrivilege) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  EXPECT_EQ(enable(token, SE_TAKE_OWNERSHIP_NAME, true), (std::pair<BOOL, DWORD>{TRUE, ERROR_SUCCESS}));
  // The former state of what changed: disabled before.
  TOKEN_PRIVILEGES off{1, {{privilege(SE_TAKE_OWNERSHIP_NAME), 0}}};
  TOKEN_PRIVILEGES previous{};
  DWORD length = 0;
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &off, sizeof previous, &previous, &length));
  ASSERT_EQ(previous.PrivilegeCount, 1u);
  // The call hands back the state from before it ran, so the bit set by the earlier enable must
  // show here although this call turns the privilege off.
  EXPECT_EQ(previous.Privileges[0].Attributes & SE_PRIVILEGE_ENABLED, static_cast<DWORD>(SE_PRIVILEGE_ENABLED));
  CloseHandle(token);

  // Without TOKEN_ADJUST_PRIVILEGES the handle cannot change the token, even for an administrator.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  EXPECT_EQ(enable(token, SE_TAKE_OWNERSHIP_NAME, true), (std::pair<BOOL, DWORD>{FALSE, ERROR_ACCESS_DENIED}));
  CloseHandle(token);
}

// Exit 0 when a user without privileges gets TRUE with ERROR_NOT_ALL_ASSIGNED
// for one it does not hold, and plain success for the one it holds.
TEST_CHILD_ROLE(privileges_as_user) {
  if (!testsupport::becomeUser("nobody")) return 100;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return 1;
  const auto notHeld = enable(token, SE_TAKE_OWNERSHIP_NAME, true);
  const auto held = enable(token, SE_CHANGE_NOTIFY_NAME, true);
  CloseHandle(token);
  if (notHeld != std::pair<BOOL, DWORD>{TRUE, ERROR_NOT_ALL_ASSIGNED}) return 2;
  return held == std::pair<BOOL, DWORD>{TRUE, ERROR_SUCCESS} ? 0 : 3;
}

TEST(Privileges, OtherUsersHoldOnlyChangeNotify) { EXPECT_EQ(testsupport::runChild("privileges_as_user"), 0); }

}  // namespace
