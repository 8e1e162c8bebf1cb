/*
 * Checks the UUID calls through their public API: creation, both directions of the text
 * conversion, and refusal of malformed text. The narrow conversions go through text(), which also
 * checks that the string is freed and its pointer cleared.
 */
#include <gtest/gtest.h>
#include <rpc.h>
#include <windows.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>

namespace {

std::string text(const UUID& u) {
  RPC_CSTR out = nullptr;
  EXPECT_EQ(UuidToStringA(&u, &out), RPC_S_OK);
  std::string result = reinterpret_cast<char*>(out);
  EXPECT_EQ(RpcStringFreeA(&out), RPC_S_OK);
  EXPECT_EQ(out, nullptr);
  return result;
}

TEST(Uuids, NewUuidsAreRandomVersion4InLowerCaseText) {
  std::set<std::string> seen;
  // The fixed 4 is the version digit; 8, 9, a or b are the digits whose top two bits are 10, the
  // variant.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 100; ++i) {
    UUID u;
    ASSERT_EQ(UuidCreate(&u), RPC_S_OK);
    const std::string s = text(u);
    EXPECT_TRUE(std::regex_match(s, form)) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuids, TextFormsRoundTripAndKeepTheFieldOrder) {
  UUID u;
  // An array rather than a literal, because the call takes a pointer to non-const characters.
  WCHAR input[] = u"9593F674-2B93-4aa2-A302-EB33E905188A";
  ASSERT_EQ(UuidFromStringW(input, &u), RPC_S_OK);
  EXPECT_EQ(u.Data1, 0x9593F674u);
  EXPECT_EQ(u.Data2, 0x2B93u);
  EXPECT_EQ(u.Data3, 0x4aa2u);
  EXPECT_EQ(u.Data4[0], 0xA3);
  EXPECT_EQ(u.Data4[7], 0x8A);
  RPC_WSTR wide = nullptr;
  ASSERT_EQ(UuidToStringW(&u, &wide), RPC_S_OK);
  EXPECT_EQ(std::u16string(wide), u"9593f674-2b93-4aa2-a302-eb33e905188a");
  RpcStringFreeW(&wide);

  // A null string is valid input and means the nil UUID.
  UUID nil;
  ASSERT_EQ(UuidFromStringW(nullptr, &nil), RPC_S_OK);
  EXPECT_EQ(text(nil), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuids, MalformedTextIsRefused) {
  // The last text is 36 UTF-16 units long, so it is the non-ASCII letter that must cause the
  // refusal, not the length.
  for (const char16_t* bad : {u"", u"{9593f674-2b93-4aa2-a302-eb33e905188a}", u"9593f674-2b93-4aa2-a302-eb33e905188",
                              u"9593f674x2b93-4aa2-a302-eb33e905188a", u"9593f674-2b93-4aa2-a302-eb33e905188g",
                              u"9593f674-2b93-4aa2-a302-eb33e90518\u00e9a"}) {
    std::u16string copy = bad;
    UUID u;
    EXPECT_EQ(UuidFromStringW(copy.data(), &u), RPC_S_INVALID_STRING_UUID);
  }
}

}  // namespace
