/*
 * Tests the conversion of SIDs between text and their binary form, and the basic copy, compare and
 * validity functions. Valid texts are checked byte by byte and then converted back, while
 * malformed texts and a damaged binary SID must fail with ERROR_INVALID_SID. SIDs returned by the
 * converter are owned by LocalPtr, which frees them.
 */
#include <gtest/gtest.h>

#include <errhandlingapi.h>
#include <sddl.h>
#include <securitybaseapi.h>
#include <winerror.h>

#include <vector>

#include "test_helpers.h"

using securitytest::LocalPtr;

namespace {

TEST(Sid, StringFormRoundTripsThroughTheWindowsLayout) {
  struct Case {
    const char16_t* text;
    std::vector<BYTE> bytes;
  };
  // The bytes are the revision, the number of subauthorities, the authority as six big-endian
  // bytes, then each subauthority as four little-endian bytes. So 544, or 0x220, is stored as
  // 0x20, 2, 0, 0. An authority too large for 32 bits is written in hexadecimal.
  const Case cases[] = {
      {u"S-1-1-0", {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {u"S-1-5-32-544", {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0}},
      {u"S-1-5-21-1-2-4294967295",
       {1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}},
      {u"S-1-0x123456789ABC-7", {1, 1, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 7, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(c.text, &sid)) << GetLastError();
    LocalPtr<void> owned(sid);
    EXPECT_TRUE(IsValidSid(sid));
    ASSERT_EQ(GetLengthSid(sid), c.bytes.size());
    EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + c.bytes.size()), c.bytes);
    EXPECT_EQ(securitytest::sidText(sid), c.text);
  }
}

TEST(Sid, SddlAliasesConvertToTheirSids) {
  PSID sid = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(u"BA", &sid));
  LocalPtr<void> owned(sid);
  EXPECT_EQ(securitytest::sidText(sid), u"S-1-5-32-544");
}

TEST(Sid, MalformedTextIsAnInvalidSid) {
  // Two entries sit just past a limit: 4294967296 is one more than a 32-bit subauthority can hold,
  // and the long one has 16 subauthorities where 15 are allowed.
  for (const char16_t* text : {u"", u"S-1", u"S-2-5-18", u"X-1-5-18", u"S-1-5-", u"S-1-5--18", u"S-1-5-18-",
                               u"S-1-5-4294967296", u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", u"ZZ"}) {
    PSID sid = nullptr;
    SetLastError(0);
    EXPECT_FALSE(ConvertStringSidToSidW(text, &sid)) << platform::toUtf8(text);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
  }
}

TEST(Sid, CopyAndCompare) {
  PSID source = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-21-7-8-9-1001", &source));
  LocalPtr<void> owned(source);
  // The source has five subauthorities and needs 8 + 5 * 4 = 28 bytes, so 8 bytes are too few.
  BYTE small[8];
  SetLastError(0);
  EXPECT_FALSE(CopySid(sizeof small, small, source));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  BYTE copy[SECURITY_MAX_SID_SIZE];
  ASSERT_TRUE(CopySid(sizeof copy, copy, source));
  EXPECT_TRUE(EqualSid(copy, source));
  // Index 4 is the last subauthority, 1001, so the two SIDs now differ in that number alone.
  reinterpret_cast<SID*>(copy)->SubAuthority[4] = 1002;
  EXPECT_FALSE(EqualSid(copy, source));
  // The failed CopySid left an error behind, so success here shows it was reset since: the SIDs
  // are valid and merely unequal.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  // Revision 2 makes this SID invalid; with no subauthorities, 8 bytes are its whole length.
  BYTE bad[8] = {2, 0};
  EXPECT_FALSE(IsValidSid(bad));
  SetLastError(0);
  EXPECT_FALSE(CopySid(sizeof copy, copy, bad));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
  LPWSTR text = nullptr;
  EXPECT_FALSE(ConvertSidToStringSidW(bad, &text));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
}

}  // namespace
