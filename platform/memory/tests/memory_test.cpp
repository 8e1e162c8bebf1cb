/*
 * Queries addresses of the running process and checks how they are classified: code, heap, an
 * unmapped page and arguments out of range. For code, the allocation base is passed on to
 * GetModuleFileNameW, so the memory and module functions are tested together. A last test checks
 * the bounds of SecureZeroMemory.
 */
#include <gtest/gtest.h>
#include <platform/text.h>
#include <windows.h>

#include <cstring>
#include <memory>

namespace {

// The count excludes the terminator; on failure it is 0 and the result is empty.
std::u16string moduleFileName(HMODULE module) {
  WCHAR path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  return std::u16string(path, n);
}

bool endsWith(const std::u16string& text, std::u16string_view tail) {
  // The size is compared first, since the subtraction would wrap for a text shorter than the tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(VirtualQuery, CodeLiesInAnImageWhoseBaseNamesTheModule) {
  // One function lies in the test program and the other in the shared library, so the base must
  // tell two images apart.
  struct Case {
    const void* address;
    std::u16string_view file;
  } cases[] = {
      {reinterpret_cast<const void*>(&moduleFileName), u"platform_memory_tests"},
      {reinterpret_cast<const void*>(&VirtualQuery), u"libplatform.so"},
  };
  for (const auto& c : cases) {
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_EQ(VirtualQuery(c.address, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
    EXPECT_EQ(info.Type, static_cast<DWORD>(MEM_IMAGE));
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));
    EXPECT_LE(info.BaseAddress, c.address);
    // The end is exclusive, so the address must lie strictly below base plus size.
    EXPECT_GT(static_cast<const char*>(info.BaseAddress) + info.RegionSize, c.address);
    // The allocation base is the image's start address, not a dlopen handle; GetModuleFileNameW
    // accepts both.
    EXPECT_TRUE(endsWith(moduleFileName(static_cast<HMODULE>(info.AllocationBase)), c.file))
        << platform::toUtf8(moduleFileName(static_cast<HMODULE>(info.AllocationBase)));
  }
}

TEST(VirtualQuery, HeapIsPrivateReadWriteAndUnmappedPagesAreFree) {
  auto block = std::make_unique<char[]>(64);
  MEMORY_BASIC_INFORMATION info{};
  ASSERT_EQ(VirtualQuery(block.get(), &info, sizeof info), sizeof info);
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
  EXPECT_EQ(info.Type, static_cast<DWORD>(MEM_PRIVATE));
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));
  EXPECT_LE(info.AllocationBase, info.BaseAddress);

  // 0x10 lies in page 0, which is expected to be unmapped. The base rounds down to null, and the
  // region reaches up to the first mapping.
  ASSERT_EQ(VirtualQuery(reinterpret_cast<const void*>(0x10), &info, sizeof info), sizeof info);
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE));
  EXPECT_EQ(info.BaseAddress, nullptr);
  EXPECT_EQ(info.AllocationBase, nullptr);
  EXPECT_GT(info.RegionSize, 0u);
}

TEST(VirtualQuery, Errors) {
  MEMORY_BASIC_INFORMATION info{};
  // Both rows sit on a limit: a length one byte short, and 2^47, the first address refused.
  struct Case {
    const void* address;
    SIZE_T length;
    DWORD error;
  } cases[] = {
      {&info, sizeof info - 1, ERROR_BAD_LENGTH},
      {reinterpret_cast<const void*>(uintptr_t{1} << 47), sizeof info, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(VirtualQuery(c.address, &info, c.length), 0u);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(SecureZeroMemory, ZeroesExactlyTheRangeAndReturnsIt) {
  unsigned char bytes[8];
  // The 0xAB bytes left on both sides of the range would reveal a write outside it.
  std::memset(bytes, 0xAB, sizeof bytes);
  EXPECT_EQ(SecureZeroMemory(bytes + 2, 4), bytes + 2);
  const unsigned char expected[8] = {0xAB, 0xAB, 0, 0, 0, 0, 0xAB, 0xAB};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
  EXPECT_EQ(SecureZeroMemory(nullptr, 0), nullptr);
}

}  // namespace
