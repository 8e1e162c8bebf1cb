/*
 * Checks the measure-then-fill protocol of BufferPacker: a first pass without a buffer reports the
 * size, and a second with exactly that size succeeds. packTwo runs the same packing for both
 * passes, so the sizes can be compared.
 */
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <platform/buffer_packer.h>
#include <winerror.h>

#include <vector>

namespace {

struct Record {
  WCHAR* name;
  DWORD value;
};

// Packs two records the way a level-2 enumeration does.
BOOL packTwo(BYTE* buffer, DWORD size, DWORD* needed) {
  platform::BufferPacker packer(buffer, size, 2 * sizeof(Record));
  auto* records = reinterpret_cast<Record*>(packer.fixedArea());
  WCHAR* first = packer.addText(u"first");
  WCHAR* second = packer.addText(u"second");
  // Both texts are added even when there is no fixed area, since they must still be counted in the
  // needed size.
  if (records) {
    records[0] = {first, 1};
    records[1] = {second, 2};
  }
  return packer.finish(needed);
}

TEST(BufferPacker, MeasuresExactlyWhatASecondCallNeeds) {
  DWORD needed = 0;
  EXPECT_FALSE(packTwo(nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // sizeof a literal includes its terminator, so the texts add 12 + 14 = 26 bytes to the two
  // records.
  EXPECT_EQ(needed, 2 * sizeof(Record) + sizeof(u"first") + sizeof(u"second"));

  std::vector<BYTE> tooSmall(needed - 1);
  DWORD again = 0;
  EXPECT_FALSE(packTwo(tooSmall.data(), needed - 1, &again));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(again, needed);

  std::vector<BYTE> exact(needed);
  ASSERT_TRUE(packTwo(exact.data(), needed, &again));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  const auto* records = reinterpret_cast<const Record*>(exact.data());
  EXPECT_EQ(std::u16string(records[0].name), u"first");
  EXPECT_EQ(std::u16string(records[1].name), u"second");
  EXPECT_EQ(records[1].value, 2u);
}

TEST(BufferPacker, NothingToPackFitsWithoutABuffer) {
  platform::BufferPacker packer(nullptr, 0, 0);
  // The 99 and the error set below are there to be overwritten, which shows that finish sets both
  // even when nothing is packed.
  DWORD needed = 99;
  SetLastError(ERROR_GEN_FAILURE);
  EXPECT_TRUE(packer.finish(&needed));
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

}  // namespace
