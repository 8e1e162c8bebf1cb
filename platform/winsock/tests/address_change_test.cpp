// Being told of the computer's IPv4 address changes: a notification that
// waits, one that is cancelled, and a real change made in a network
// namespace of the test's own, so that the machine's addresses stay as
// they are.
#include <gtest/gtest.h>
#include <handleapi.h>
#include <iphlpapi.h>
#include <synchapi.h>
#include <winerror.h>

#include <sched.h>
#include <stdlib.h>

#include "support/child_process.h"
#include "support/wait.h"

namespace {

constexpr int kNoNamespace = 77;

struct PendingChange {
  PendingChange() { overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~PendingChange() { CloseHandle(overlapped.hEvent); }
  OVERLAPPED overlapped{};
  HANDLE handle = nullptr;
};

// In a network namespace of its own: an address added to the loopback
// interface sets the pending notification's event.
TEST_CHILD_ROLE(address_added) {
  if (unshare(CLONE_NEWNET) != 0) return kNoNamespace;
  PendingChange change;
  if (NotifyAddrChange(&change.handle, &change.overlapped) != ERROR_IO_PENDING) return 1;
  if (WaitForSingleObject(change.overlapped.hEvent, 0) != WAIT_TIMEOUT) return 2;
  if (system("ip address add 10.11.12.13/32 dev lo") != 0) return kNoNamespace;
  if (WaitForSingleObject(change.overlapped.hEvent, testsupport::kHangGuard.count()) != WAIT_OBJECT_0) return 3;
  return CancelIPChangeNotify(&change.overlapped) ? 4 : 0;  // it fired: nothing to cancel
}

TEST(NotifyAddrChange, AnAddressAddedSetsThePendingNotificationsEvent) {
  const int result = testsupport::runChild("address_added");
  if (result == kNoNamespace) GTEST_SKIP() << "no network namespace of our own here";
  EXPECT_EQ(result, 0);
}

TEST(NotifyAddrChange, APendingNotificationCanBeCancelledOnce) {
  PendingChange change;
  ASSERT_EQ(NotifyAddrChange(&change.handle, &change.overlapped), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_EQ(change.handle, change.overlapped.hEvent);
  EXPECT_TRUE(CancelIPChangeNotify(&change.overlapped));
  EXPECT_FALSE(CancelIPChangeNotify(&change.overlapped));
  EXPECT_EQ(WaitForSingleObject(change.overlapped.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(NotifyAddrChange, TheAsynchronousFormWantsAHandleAndAnEvent) {
  PendingChange change;
  OVERLAPPED withoutEvent{};
  HANDLE handle = nullptr;
  EXPECT_EQ(NotifyAddrChange(nullptr, &change.overlapped), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(NotifyAddrChange(&handle, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(NotifyAddrChange(&handle, &withoutEvent), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(CancelIPChangeNotify(&withoutEvent));
}

}  // namespace
