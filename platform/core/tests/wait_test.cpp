/*
 * Pins the wait functions through Flag, whose state the tests set and read directly. raise signals
 * it, and a wait that succeeds takes the signal back when autoReset is on.
 */
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <handleapi.h>
#include <platform/waitable.h>
#include <synchapi.h>
#include <winerror.h>

#include <thread>

namespace {

// A one-shot flag: the simplest waitable, to pin the wait functions' rules.
struct Flag : platform::Waitable {
  bool set = false;
  bool autoReset = false;
  bool isSignalled(uint64_t, bool acquire) override {
    // The state before the taking is returned, since the waiter must learn of the signal it
    // consumed. Without acquire this only looks.
    const bool was = set;
    if (was && acquire && autoReset) set = false;
    return was;
  }
  void raise() {
    // The flag changes and the waiters are told under one hold of the lock, so no other holder
    // sees one without the other.
    std::lock_guard lock(platform::waitMutex());
    set = true;
    platform::notifyWaiters();
  }
};

TEST(Wait, TimesOutThenSeesASignalFromAnotherThread) {
  auto flag = std::make_shared<Flag>();
  HANDLE h = platform::insertHandle(flag);
  EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(h, 20), static_cast<DWORD>(WAIT_TIMEOUT));
  // Either order of raise and wait passes: without autoReset the flag stays set.
  std::thread raiser([&] { flag->raise(); });
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  raiser.join();
  CloseHandle(h);
}

TEST(Wait, AnyGivesTheIndexAndAllTakesEverySignal) {
  auto a = std::make_shared<Flag>(), b = std::make_shared<Flag>();
  a->autoReset = b->autoReset = true;
  HANDLE handles[] = {platform::insertHandle(a), platform::insertHandle(b)};
  b->raise();
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_FALSE(b->set);  // an auto-reset signal is taken by the waiter
  a->raise();
  // Only a is signalled here, so the wait has to run out its 10 ms.
  EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 10), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(a->set);  // wait-all takes nothing until all are signalled
  b->raise();
  EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(a->set);
  EXPECT_FALSE(b->set);
  for (HANDLE h : handles) CloseHandle(h);
}

TEST(Wait, BadArgumentsFail) {
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x4444), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  HANDLE none = nullptr;
  // The pointer is valid, so the count of 0 alone is what fails.
  EXPECT_EQ(WaitForMultipleObjects(0, &none, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
