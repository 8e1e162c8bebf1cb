/*
 * Checks the splitting and quoting of command_line.h against the Windows argument rules. Each line
 * of the split table goes through both splitCommandLine and CommandLineToArgvW, so the two must
 * match the table and thereby each other. Quoting is checked by a round trip: the arguments are
 * quoted, joined with blanks and split again.
 */
#include "../command_line.h"

#include <errhandlingapi.h>
#include <platform/text.h>
#include <gtest/gtest.h>
#include <shellapi.h>
#include <winbase.h>
#include <winerror.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::u16string>;

// The arguments are copied out before LocalFree releases the array. A failed call gives an empty
// list, which no test here expects, so it shows as a mismatch.
std::vector<std::u16string> viaShellApi(const std::u16string& line) {
  int count = -1;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::u16string> out;
  if (!argv) return out;
  for (int i = 0; i < count; ++i) out.emplace_back(argv[i]);
  EXPECT_EQ(argv[count], nullptr);
  LocalFree(argv);
  return out;
}

struct SplitCase {
  std::u16string line;
  Args args;
};

TEST(CommandLine, SplitsByTheWindowsRules) {
  const std::vector<SplitCase> cases = {
      {u"prog a b", {u"prog", u"a", u"b"}},
      {u"prog \t a   b ", {u"prog", u"a", u"b"}},
      {uR"("C:\Program Files\x.exe" "a b" c)", {uR"(C:\Program Files\x.exe)", u"a b", u"c"}},
      // Backslashes in the program name are literal, even before a quote.
      {uR"(C:\dir\ a)", {uR"(C:\dir\)", u"a"}},
      // 2n+1 backslashes and a quote: n backslashes and a literal quote.
      {uR"(p a\\\"b)", {u"p", uR"(a\"b)"}},
      // 2n backslashes and a quote: n backslashes, and the quote opens.
      {uR"(p a\\\\"b c")", {u"p", uR"(a\\b c)"}},
      {uR"(p a\b\\c)", {u"p", uR"(a\b\\c)"}},
      {uR"(p "a""b")", {u"p", u"a\"b"}},
      {uR"(p "" x)", {u"p", u"", u"x"}},
      {uR"(p "C:\dir with space\\")", {u"p", uR"(C:\dir with space\)"}},
      // Shell syntax is plain text.
      {u"p a;b && c | $(d) 'e'", {u"p", u"a;b", u"&&", u"c", u"|", u"$(d)", u"'e'"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::splitCommandLine(c.line), c.args) << platform::toUtf8(c.line);
    EXPECT_EQ(viaShellApi(c.line), c.args) << platform::toUtf8(c.line);
  }
}

TEST(CommandLine, QuotingRoundTripsEveryArgument) {
  const Args args = {u"plain", u"", u"two words", uR"(trailing\)", uR"(C:\dir with space\)", uR"(a\"b)",
                     u"\"", uR"(\\server\share)", u"tab\there", u"a;b&&c"};
  std::u16string line = u"prog";
  for (const auto& a : args) line += u" " + platform::quoteArgument(a);
  Args expected = {u"prog"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(platform::splitCommandLine(line), expected) << platform::toUtf8(line);
  EXPECT_EQ(platform::quoteArgument(u"plain"), u"plain");  // nothing added where nothing is needed
}

TEST(CommandLine, EmptyLineIsTheProgramAloneAndACountIsRequired) {
  // An empty line yields the running program's own path, so the check below depends on the name of
  // the test binary.
  const auto args = viaShellApi(u"");
  ASSERT_EQ(args.size(), 1u);
  EXPECT_TRUE(args[0].ends_with(u"platform_process_tests")) << platform::toUtf8(args[0]);

  SetLastError(0);
  EXPECT_EQ(CommandLineToArgvW(u"a b", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
