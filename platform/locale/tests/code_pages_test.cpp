// WideCharToMultiByte as callers rely on it: the bytes of each code page,
// the default character for what a code page lacks, the size protocol and
// the failures.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

// Passes the length explicitly, so no terminator is converted or counted. A failed call returns 0
// and shows up as an empty string; texts must fit the 64 bytes.
std::string convert(UINT codePage, const std::u16string& text, BOOL* usedDefault = nullptr) {
  char buffer[64] = {};
  const int written = WideCharToMultiByte(codePage, 0, text.c_str(), static_cast<int>(text.size()), buffer,
                                          sizeof buffer, nullptr, usedDefault);
  return std::string(buffer, static_cast<size_t>(written));
}

// "Grüße €" has seven UTF-16 units. UTF-8 needs two bytes each for ü and ß and three for €, eleven
// in all, while code page 1252 needs one byte for each character. CP_ACP is expected to act as
// 1252.
TEST(WideCharToMultiByte, GivesTheBytesOfEachCodePage) {
  const struct {
    UINT codePage;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {CP_UTF8, u"Grüße €", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac"},
      {CP_UTF8, u"\U0001F5A8", "\xf0\x9f\x96\xa8"},
      {CP_UTF8, u"a\xd800z", "a\xef\xbf\xbdz"},  // a lone surrogate
      {CP_ACP, u"Grüße €", "Gr\xfc\xdf" "e \x80"},
      {1252, u"Grüße €", "Gr\xfc\xdf" "e \x80"},
      {1251, u"Привет", "\xcf\xf0\xe8\xe2\xe5\xf2"},
      {CP_OEMCP, u"ü", "\x81"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(c.codePage, c.text), c.bytes) << c.codePage;
}

TEST(WideCharToMultiByte, ReplacesWhatTheCodePageLacksAndSaysSo) {
  BOOL usedDefault = FALSE;
  EXPECT_EQ(convert(1252, u"Привет a", &usedDefault), "?????? a");
  EXPECT_TRUE(usedDefault);
  // The flag is still TRUE from the call before, so this also shows that a conversion without
  // replacements clears it.
  EXPECT_EQ(convert(1252, u"plain", &usedDefault), "plain");
  EXPECT_FALSE(usedDefault);

  char buffer[8] = {};
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"Ж", 1, buffer, sizeof buffer, "#", nullptr), 1);
  EXPECT_EQ(buffer[0], '#');
}

// With length -1 the terminator is converted too: two bytes for ü and one for the zero make 3.
TEST(WideCharToMultiByte, CountsTheTerminatorOfATextOfLengthMinusOneAndAsksTheSizeFirst) {
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"ü", -1, nullptr, 0, nullptr, nullptr), 3);
  // Filled with 'x' so that the zero in the third place can only come from the call.
  char buffer[3] = {'x', 'x', 'x'};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"ü", -1, buffer, 3, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(buffer, 3), std::string("\xc3\xbc\0", 3));

  SetLastError(0);
  // Two bytes would hold the letter but not its terminator, so the call must fail.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"ü", -1, buffer, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// Each row breaks one rule. The last two show that UTF-8 takes neither a default character nor the
// flag that reports its use.
TEST(WideCharToMultiByte, RefusesUnknownCodePagesAndBadArguments) {
  char buffer[8] = {};
  BOOL usedDefault = FALSE;
  const struct {
    UINT codePage;
    LPCWSTR text;
    int length;
    LPCSTR defaultChar;
    BOOL* usedDefault;
  } cases[] = {
      {54321, u"a", 1, nullptr, nullptr},
      {1252, nullptr, 1, nullptr, nullptr},
      {1252, u"a", 0, nullptr, nullptr},
      {CP_UTF8, u"a", 1, "?", nullptr},
      {CP_UTF8, u"a", 1, nullptr, &usedDefault},
  };
  for (const auto& c : cases) {
    // Cleared in each round, so an error left by the row before cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(c.codePage, 0, c.text, c.length, buffer, sizeof buffer, c.defaultChar,
                                  c.usedDefault),
              0)
        << c.codePage;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.codePage;
  }
  // Asked to, UTF-8 refuses a lone surrogate instead of replacing it.
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0x80, u"a\xdc00", 2, buffer, sizeof buffer, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

}  // namespace
