/*
 * Pins the UTF-8 and UTF-16 conversions, broken input included, and the comparison without case.
 */
#include <gtest/gtest.h>
#include <platform/text.h>

namespace {

TEST(PlatformText, RoundTripsEveryPlane) {
  const std::u16string wide = u"a\u00e9\u20ac\U0001F600";
  EXPECT_EQ(platform::toUtf8(wide), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(platform::toUtf16(platform::toUtf8(wide)), wide);
}

TEST(PlatformText, InvalidInputBecomesReplacementCharacters) {
  // The literal is split because "\xffb" would be read as one escape.
  EXPECT_EQ(platform::toUtf16("a\xff" "b"), u"a\ufffdb");
  // A cut-off sequence gives one replacement for each of its bytes.
  EXPECT_EQ(platform::toUtf16("\xe2\x82"), u"\ufffd\ufffd");
  EXPECT_EQ(platform::toUtf8(std::u16string(1, u'\xd800')), "\xef\xbf\xbd");
}

TEST(PlatformText, NamesCompareWithoutRegardToCase) {
  EXPECT_TRUE(platform::equalsNoCase(u"SOFTWARE", u"Software"));
  EXPECT_FALSE(platform::equalsNoCase(u"SOFTWARE", u"Softwar"));
}

}  // namespace
