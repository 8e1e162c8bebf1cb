/*
 * Runs RegistryChangeWatcher against real keys under HKEY_CURRENT_USER. The fixture first makes
 * sure the client key exists; a test then builds a watcher, writes the ShortID value here or in a
 * child process, and waits. The watcher has to be built before the write, because the tests count
 * on changes from that moment on. Waits that should succeed get the long hang guard, while those
 * that should time out stay at 200 or 300 ms to keep the run short.
 */
#include "client/velmoraclient/registry_change_watcher.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "common/registry_helpers.h"
#include "support/child_process.h"

namespace {

using velmora::client::RegistryChangeWatcher;
using velmora::client::RegistryWatchError;

constexpr char16_t kClientKey[] = u"Software\\Velmora\\VelmoraClient";
constexpr DWORD kHangGuardMs = 20000;

// Creates the key if it is missing. The size counts bytes with the terminating null, so u"4711" is
// stored as (4 + 1) * 2 = 10 bytes.
void setShortId(const char16_t* key, const std::u16string& value) {
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(opened, u"ShortID", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(opened);
}

class Watcher : public ::testing::Test {
 protected:
  void SetUp() override { setShortId(kClientKey, u""); }
};

// Runs in the child process. The parent sees just the exit code, so a failed check in setShortId
// has to be turned into 1.
TEST_CHILD_ROLE(write_short_id) {
  setShortId(kClientKey, u"4711");
  return ::testing::Test::HasFailure() ? 1 : 0;
}

TEST_F(Watcher, SeesAChangeMadeByAnotherProcess) {
  RegistryChangeWatcher watcher(HKEY_CURRENT_USER, kClientKey);
  ASSERT_EQ(testsupport::runChild("write_short_id"), 0);
  EXPECT_TRUE(watcher.waitForChange(kHangGuardMs));
}

TEST_F(Watcher, TwoChangesBetweenWaitsAreOneChange) {
  RegistryChangeWatcher watcher(HKEY_CURRENT_USER, kClientKey);
  setShortId(kClientKey, u"1");
  setShortId(kClientKey, u"2");
  EXPECT_TRUE(watcher.waitForChange(kHangGuardMs));
  // The first wait consumed both writes; a second signal here would mean that changes are queued
  // one by one.
  EXPECT_FALSE(watcher.waitForChange(200));
}

TEST_F(Watcher, ATimeOutLeavesTheWatchArmed) {
  RegistryChangeWatcher watcher(HKEY_CURRENT_USER, kClientKey);
  EXPECT_FALSE(watcher.waitForChange(200));
  setShortId(kClientKey, u"3");
  EXPECT_TRUE(watcher.waitForChange(kHangGuardMs));
}

TEST_F(Watcher, ValuesOfASubkeyAreNotItsChanges) {
  // The subkey is made before the watcher, since creating it could itself count as a change of the
  // watched key.
  setShortId(u"Software\\Velmora\\VelmoraClient\\Queues", u"");
  RegistryChangeWatcher watcher(HKEY_CURRENT_USER, kClientKey);
  setShortId(u"Software\\Velmora\\VelmoraClient\\Queues", u"5");
  EXPECT_FALSE(watcher.waitForChange(300));
}

TEST_F(Watcher, AMissingKeyIsReportedByTheCallThatFailed) {
  try {
    RegistryChangeWatcher watcher(HKEY_CURRENT_USER, u"Software\\Velmora\\Missing");
    FAIL() << "no error";
  } catch (const RegistryWatchError& e) {
    EXPECT_STREQ(e.what(), "Error in RegOpenKeyEx");
  }
}

}  // namespace
