// Change notification of registry keys: what wakes a watch, what does not,
// from this process and from another.
#include <gtest/gtest.h>
#include <handleapi.h>
#include <synchapi.h>
#include <winerror.h>
#include <winreg.h>

#include "registry_test_support.h"
#include "support/child_process.h"

namespace {

using registry_test::create;
using registry_test::Key;
using registry_test::setDword;

// Covers subkeys made or removed and values set or deleted. One filter serves every test here
// except the argument checks, which also try bad ones.
constexpr DWORD kFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
// Long enough for a change to be seen on a loaded machine; a test that
// expects no wake waits this long for nothing.
constexpr DWORD kHangGuardMs = 20000;
// A wake that came later than this would go unnoticed, so a larger number makes the no-wake checks
// stricter and each run slower.
constexpr DWORD kQuietMs = 300;

// A manual-reset event, unset at first. A successful wait does not clear it, so between rounds
// only arming a watch does.
struct Event {
  Event() : handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Event() { CloseHandle(handle); }
  HANDLE handle;
};

class RegistryNotify : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creating Below makes Watched on the way, so the open that follows finds it.
    ASSERT_EQ(create(HKEY_CURRENT_USER, u"Software\\Watched\\Below", &below), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Watched", 0, KEY_NOTIFY | KEY_SET_VALUE, watched.out()),
              ERROR_SUCCESS);
  }
  // The last TRUE makes the call return at once and report through the event. A watch reports
  // once: each further change to be seen needs a new call.
  LSTATUS arm(BOOL subtree = FALSE) { return RegNotifyChangeKeyValue(watched.get(), subtree, kFilter, event.handle, TRUE); }
  DWORD waitMs(DWORD ms) { return WaitForSingleObject(event.handle, ms); }

  Key below, watched;
  Event event;
};

// Opens the key by path, since the parent's handle means nothing in this process. Exit code 1 is a
// failed open, 2 a failed write.
TEST_CHILD_ROLE(set_watched_value) {
  Key key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Watched", 0, KEY_SET_VALUE, key.out()) != ERROR_SUCCESS) return 1;
  return setDword(key.get(), u"FromChild", 7) == ERROR_SUCCESS ? 0 : 2;
}

TEST_F(RegistryNotify, AValueSetByAnotherProcessSignalsTheEvent) {
  ASSERT_EQ(arm(), ERROR_SUCCESS);
  // A wait of 0 only polls: the event is unset before the child starts, so the later wake is owed
  // to the child.
  EXPECT_EQ(waitMs(0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_EQ(testsupport::runChild("set_watched_value"), 0);
  EXPECT_EQ(waitMs(kHangGuardMs), WAIT_OBJECT_0);
}

TEST_F(RegistryNotify, SubkeysAddedOrDeletedAndValuesDeletedCountAsChanges) {
  // The order matters: the second case deletes the key the first one made, and the fourth the
  // value the third one set.
  const struct {
    const char* name;
    LSTATUS (*change)(HKEY);
  } cases[] = {
      {"subkey added", [](HKEY k) { Key n; return create(k, u"New", &n); }},
      {"subkey deleted", [](HKEY k) { return RegDeleteKeyW(k, u"New"); }},
      {"value set", [](HKEY k) { return setDword(k, u"V", 1); }},
      {"value deleted", [](HKEY k) { return RegDeleteValueW(k, u"V"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Arming in each round clears the signal of the round before; without it every later wait
    // would succeed on the old one.
    ASSERT_EQ(arm(), ERROR_SUCCESS);
    ASSERT_EQ(c.change(watched.get()), ERROR_SUCCESS);
    EXPECT_EQ(waitMs(kHangGuardMs), WAIT_OBJECT_0);
  }
}

TEST_F(RegistryNotify, ASubkeysValuesWakeOnlyAWatchOfTheSubtree) {
  ASSERT_EQ(arm(FALSE), ERROR_SUCCESS);
  ASSERT_EQ(setDword(below.get(), u"Inner", 1), ERROR_SUCCESS);
  EXPECT_EQ(waitMs(kQuietMs), static_cast<DWORD>(WAIT_TIMEOUT));

  // Same handle and event, now with the subtree. The value goes from 1 to 2, so the second write
  // is a real change.
  ASSERT_EQ(arm(TRUE), ERROR_SUCCESS);
  ASSERT_EQ(setDword(below.get(), u"Inner", 2), ERROR_SUCCESS);
  EXPECT_EQ(waitMs(kHangGuardMs), WAIT_OBJECT_0);
}

TEST_F(RegistryNotify, ArmingResetsTheEventAndChangesBeforeItCoalesce) {
  // Set by hand, so that the timeout below can only come from arming having cleared it.
  ASSERT_TRUE(SetEvent(event.handle));
  ASSERT_EQ(arm(), ERROR_SUCCESS);
  EXPECT_EQ(waitMs(0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_EQ(setDword(watched.get(), u"A", 1), ERROR_SUCCESS);
  ASSERT_EQ(setDword(watched.get(), u"B", 2), ERROR_SUCCESS);
  EXPECT_EQ(waitMs(kHangGuardMs), WAIT_OBJECT_0);
  // Seen once: the event stays set (manual reset) until armed again.
  ASSERT_EQ(arm(), ERROR_SUCCESS);
  // Waits a while rather than polling: a late report of B, which was written before this arming,
  // would show up here.
  EXPECT_EQ(waitMs(kQuietMs), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(RegistryNotify, DeletingOrClosingTheKeySignalsThePendingWatch) {
  Key other;
  ASSERT_EQ(create(HKEY_CURRENT_USER, u"Software\\Other", &other), ERROR_SUCCESS);
  Event closed;
  ASSERT_EQ(RegNotifyChangeKeyValue(other.get(), FALSE, kFilter, closed.handle, TRUE), ERROR_SUCCESS);
  // Closed by hand while the watch is pending; the handle is nulled next so that the Key no longer
  // holds a closed one.
  ASSERT_EQ(RegCloseKey(other.get()), ERROR_SUCCESS);
  *other.out() = nullptr;
  EXPECT_EQ(WaitForSingleObject(closed.handle, kHangGuardMs), WAIT_OBJECT_0);

  ASSERT_EQ(arm(), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Watched"), ERROR_SUCCESS);
  EXPECT_EQ(waitMs(kHangGuardMs), WAIT_OBJECT_0);
}

TEST_F(RegistryNotify, TheCallChecksItsArguments) {
  Key readOnly;
  // KEY_READ would not do here, as it includes KEY_NOTIFY, the right whose absence is tested.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Watched", 0, KEY_QUERY_VALUE, readOnly.out()), ERROR_SUCCESS);
  EXPECT_EQ(RegNotifyChangeKeyValue(readOnly.get(), FALSE, kFilter, event.handle, TRUE), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegNotifyChangeKeyValue(watched.get(), FALSE, kFilter, nullptr, TRUE), ERROR_INVALID_PARAMETER);
  // A filter must name some change and hold known bits only: 0 and 0x40 are both refused, with the
  // key and event valid.
  EXPECT_EQ(RegNotifyChangeKeyValue(watched.get(), FALSE, 0, event.handle, TRUE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegNotifyChangeKeyValue(watched.get(), FALSE, 0x40, event.handle, TRUE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegNotifyChangeKeyValue(nullptr, FALSE, kFilter, event.handle, TRUE), ERROR_INVALID_HANDLE);
}

}  // namespace
