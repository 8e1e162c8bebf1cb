/*
 * Pins the life of handles and of the thread's last error. Probe reports its destruction through a
 * bool on the test's stack, so the tests can tell closing a handle from destroying its object.
 */
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <handleapi.h>

#include <thread>
#include <platform/handles.h>
#include <winerror.h>

namespace {

struct Probe : platform::KernelObject {
  explicit Probe(bool* destroyed) : destroyed(destroyed) {}
  ~Probe() override { *destroyed = true; }
  bool* destroyed;
};

TEST(Handles, ObjectLivesUntilItsLastHandleCloses) {
  bool destroyed = false;
  HANDLE first = platform::insertHandle(std::make_shared<Probe>(&destroyed));
  HANDLE second = nullptr;
  // INVALID_HANDLE_VALUE is -1, which is also the current process's pseudo-handle, the one process
  // DuplicateHandle accepts.
  ASSERT_TRUE(DuplicateHandle(INVALID_HANDLE_VALUE, first, INVALID_HANDLE_VALUE, &second, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  EXPECT_NE(first, second);
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(platform::lookupHandleAs<Probe>(second));
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_TRUE(destroyed);
}

TEST(Handles, UnknownHandlesFailWithInvalidHandle) {
  // None of these can be in the table: null is below 4, and -1 and 0x123456 are not multiples of
  // four.
  for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x123456)}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

TEST(Handles, ClosedHandleIsNotFoundAgain) {
  bool destroyed = false;
  HANDLE h = platform::insertHandle(std::make_shared<Probe>(&destroyed));
  ASSERT_TRUE(CloseHandle(h));
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(LastError, IsKeptPerThread) {
  SetLastError(5);
  // Starts at 1, so that the 0 expected below must come from the other thread.
  DWORD seenByOther = 1;
  std::thread([&] { seenByOther = GetLastError(); }).join();
  EXPECT_EQ(seenByOther, 0u);
  EXPECT_EQ(GetLastError(), 5u);
}

}  // namespace
