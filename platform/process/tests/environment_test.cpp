/*
 * Checks the environment-variable calls inside one process: setting, reading, deleting and
 * expanding. Variables are written in one spelling and read in another, so each such read also
 * checks that case is ignored. The helper get folds the two-call size protocol and the unset case
 * into one string that the tests can compare.
 */
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <processenv.h>
#include <winerror.h>

#include <string>

namespace {

// The call without a buffer returns the size with the NUL, the second call the length without it:
// 10 and then 9 for "value one". The error is taken after the first call, before the second can
// change it.
std::u16string get(const char16_t* name, DWORD* error = nullptr) {
  SetLastError(0xBEEF);
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (error) *error = GetLastError();
  if (needed == 0) return u"<unset>";
  std::u16string value(needed, u'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), needed);
  EXPECT_EQ(length, needed - 1);
  value.resize(length);
  return value;
}

TEST(Environment, NamesIgnoreCaseAndTheSizeProtocolHolds) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"StandIn_Test", u"value one"));
  EXPECT_EQ(get(u"STANDIN_TEST"), u"value one");

  WCHAR small[4];
  EXPECT_EQ(GetEnvironmentVariableW(u"standin_test", small, 4), 10u);  // the size with the NUL
  WCHAR exact[10];
  EXPECT_EQ(GetEnvironmentVariableW(u"standin_test", exact, 10), 9u);
  EXPECT_EQ(std::u16string(exact), u"value one");

  // Another spelling replaces the variable: one name, one value.
  ASSERT_TRUE(SetEnvironmentVariableW(u"STANDIN_TEST", u"two"));
  EXPECT_EQ(get(u"StandIn_Test"), u"two");

  // A null value deletes the variable.
  ASSERT_TRUE(SetEnvironmentVariableW(u"standin_test", nullptr));
  DWORD error = 0;
  EXPECT_EQ(get(u"STANDIN_TEST", &error), u"<unset>");
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST(Environment, BadNamesFail) {
  for (const char16_t* name : {u"", u"A=B"}) {
    SetLastError(0);
    EXPECT_FALSE(SetEnvironmentVariableW(name, u"x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  SetLastError(0);
  EXPECT_FALSE(SetEnvironmentVariableW(nullptr, u"x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Environment, ExpandsKnownNamesAndKeepsUnknownOnes) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"StandIn_Dir", u"C:\\Data"));
  // The last percent sign has no partner, so it must stay as plain text.
  const char16_t* source = u"%standin_dir%\\x %NO_SUCH_NAME% 100%";
  const std::u16string expected = u"C:\\Data\\x %NO_SUCH_NAME% 100%";
  EXPECT_EQ(ExpandEnvironmentStringsW(source, nullptr, 0), expected.size() + 1);
  WCHAR buffer[64];
  EXPECT_EQ(ExpandEnvironmentStringsW(source, buffer, 64), expected.size() + 1);
  EXPECT_EQ(std::u16string(buffer), expected);
}

}  // namespace
