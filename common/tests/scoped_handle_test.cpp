// The owner's contract, run against the real close call of each handle kind:
// one close, at the owner's end or on reset; the caller's last error kept;
// release and move hand the handle on; close() reports what the close did.
#include "common/scoped_handle.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

constexpr DWORD kSentinelError = 0xBEEF;

struct KernelEvent {
  using Owner = ScopedHandle;
  static HANDLE open() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  static bool isOpen(HANDLE event) { return WaitForSingleObject(event, 0) != WAIT_FAILED; }
};

struct RegistryKey {
  using Owner = ScopedKey;
  static HKEY open() {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Owned", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    return key;
  }
  static bool isOpen(HKEY key) {
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr) == ERROR_SUCCESS;
  }
};

struct DirectorySearch {
  using Owner = ScopedFindHandle;
  static HANDLE open() {
    CreateDirectoryW(u"C:\\Searched", nullptr);
    CreateDirectoryW(u"C:\\Searched\\a", nullptr);
    CreateDirectoryW(u"C:\\Searched\\b", nullptr);
    WIN32_FIND_DATAW found;
    return FindFirstFileW(u"C:\\Searched\\*", &found);
  }
  // The folder holds more entries than a search ever returns at once, so an
  // open search answers either with an entry or with "no more".
  static bool isOpen(HANDLE search) {
    WIN32_FIND_DATAW found;
    return FindNextFileW(search, &found) || GetLastError() == ERROR_NO_MORE_FILES;
  }
};

template <typename Kind>
class OwnerOf : public ::testing::Test {
 protected:
  using Owner = typename Kind::Owner;
  using Handle = typename Owner::Handle;

  Owner opened() {
    Owner owner(Kind::open());
    EXPECT_TRUE(owner.valid());
    return owner;
  }
};

using HandleKinds = ::testing::Types<KernelEvent, RegistryKey, DirectorySearch>;
TYPED_TEST_SUITE(OwnerOf, HandleKinds);

TYPED_TEST(OwnerOf, StartsEmpty) {
  typename TestFixture::Owner owner;
  EXPECT_FALSE(owner.valid());
  EXPECT_FALSE(static_cast<bool>(owner));
  EXPECT_TRUE(owner.close()) << "an owner of nothing has nothing to fail";
}

TYPED_TEST(OwnerOf, ClosesWhenItGoes) {
  typename TestFixture::Handle handle{};
  {
    const auto owner = this->opened();
    handle = owner.get();
    ASSERT_TRUE(TypeParam::isOpen(handle));
  }
  EXPECT_FALSE(TypeParam::isOpen(handle));
}

TYPED_TEST(OwnerOf, ResetClosesAndKeepsTheCallersLastError) {
  auto owner = this->opened();
  const auto handle = owner.get();
  SetLastError(kSentinelError);
  owner.reset();
  EXPECT_EQ(GetLastError(), kSentinelError);
  EXPECT_FALSE(owner.valid());
  EXPECT_FALSE(TypeParam::isOpen(handle));

  // Even a close that fails (the handle was closed behind the owner's back).
  auto stale = this->opened();
  typename TestFixture::Owner(stale.get()).reset();
  SetLastError(kSentinelError);
  stale.reset();
  EXPECT_EQ(GetLastError(), kSentinelError);
}

TYPED_TEST(OwnerOf, ReceiveClosesTheOldHandleFirst) {
  auto owner = this->opened();
  const auto old = owner.get();
  *owner.receive() = TypeParam::open();
  EXPECT_FALSE(TypeParam::isOpen(old));
  EXPECT_TRUE(TypeParam::isOpen(owner.get()));
}

TYPED_TEST(OwnerOf, ReleaseHandsTheHandleOver) {
  auto owner = this->opened();
  const auto handle = owner.release();
  EXPECT_FALSE(owner.valid());
  owner.reset();
  ASSERT_TRUE(TypeParam::isOpen(handle)) << "released, so not the old owner's to close";
  typename TestFixture::Owner next(handle);
}

TYPED_TEST(OwnerOf, MovesLeaveOneOwner) {
  auto first = this->opened();
  const auto handle = first.get();
  typename TestFixture::Owner second(std::move(first));
  EXPECT_FALSE(first.valid());
  EXPECT_EQ(second.get(), handle);

  auto third = this->opened();
  const auto replaced = third.get();
  third = std::move(second);
  EXPECT_FALSE(TypeParam::isOpen(replaced)) << "the handle a move replaces is closed";
  EXPECT_TRUE(TypeParam::isOpen(handle));
  EXPECT_EQ(third.get(), handle);
}

TYPED_TEST(OwnerOf, CloseReportsSuccess) {
  auto owner = this->opened();
  const auto handle = owner.get();
  EXPECT_TRUE(owner.close());
  EXPECT_FALSE(owner.valid());
  EXPECT_FALSE(TypeParam::isOpen(handle));
}

// A handle closed behind the owner's back: the owner's own close fails, and
// says why.
TYPED_TEST(OwnerOf, CloseReportsFailureWithItsError) {
  auto owner = this->opened();
  typename TestFixture::Owner(owner.get()).reset();
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(owner.close());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(owner.valid());
}

TEST(FindHandleOwner, TakesBothFailureValuesForNoHandle) {
  EXPECT_FALSE(ScopedFindHandle(INVALID_HANDLE_VALUE).valid());
  EXPECT_FALSE(ScopedFindHandle(nullptr).valid());
  EXPECT_EQ(ScopedFindHandle().get(), INVALID_HANDLE_VALUE) << "what FindFirstFileW gives on failure";
}

}  // namespace
