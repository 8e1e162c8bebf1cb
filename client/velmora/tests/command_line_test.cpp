// The command line's reading and checks, and the help texts' forms.
#include <gtest/gtest.h>

#include "client/velmora/command_line.h"
#include "client/velmora/help_texts.h"
#include "common/string_helpers.h"

namespace {

using velmora_cli::Command;
using velmora_cli::CommandLine;

// Puts a program name at index 0, so that the words of a case start at argument 1, where the
// parser looks for the command.
std::vector<std::u16string> argumentsOf(std::initializer_list<const char16_t*> words) {
  std::vector<std::u16string> arguments{u"velmora.exe"};
  for (const char16_t* word : words) arguments.emplace_back(word);
  return arguments;
}

std::optional<CommandLine> parse(std::initializer_list<const char16_t*> words) {
  return velmora_cli::parseCommandLine(argumentsOf(words));
}

// A line that must parse, with the command expected after refineDelete; what is printed when the
// case fails.
struct ValidLine {
  const char* what;
  std::initializer_list<const char16_t*> words;
  Command command;
};

// Covers the alternatives that satisfy a command as well as the rewriting of /delete. "-uuid u
// -all" would pass as a plain Delete, yet must come out as DeleteAll; "-daysold 0" must not turn a
// deletion by name into AutoDelete.
TEST(VelmoraCommandLine, EachCommandWithWhatItRequiresIsRead) {
  const ValidLine lines[] = {
      {"install by uuid", {u"/install", u"-uuid", u"abc"}, Command::Install},
      {"install by name", {u"/install", u"-queuename", u"Floor 2"}, Command::Install},
      {"delete by name", {u"/delete", u"-name", u"P"}, Command::Delete},
      {"delete with -daysold 0 and a name", {u"/delete", u"-daysold", u"0", u"-name", u"P"}, Command::Delete},
      {"-all wins over a uuid", {u"/delete", u"-uuid", u"u", u"-all"}, Command::DeleteAll},
      {"old queues", {u"/delete", u"-daysold", u"30"}, Command::AutoDelete},
      {"an unknown word is ignored", {u"/hook", u"-bogus", u"-auto"}, Command::Hook},
      {"hook all local", {u"/hook", u"-alllocal"}, Command::Hook},
      {"unhook all", {u"/unhook", u"-all"}, Command::Unhook},
      {"update hooked", {u"/update", u"-alllocal"}, Command::Update},
      {"-local is -normal", {u"/migrate", u"-local"}, Command::Migrate},
      {"connections", {u"/migrate", u"-unc"}, Command::Migrate},
      {"inventory", {u"/inventory"}, Command::Inventory},
      {"cached drivers", {u"/cleanup", u"-cacheddrivers"}, Command::Cleanup},
      {"server ids", {u"/replaceserveruuid", u"-uuid", u"a;b"}, Command::ReplaceServerUuid},
      {"a program", {u"/exec", u"-command", u"tool.exe", u"x"}, Command::Exec},
      {"default by uuid", {u"/setdefault", u"-uuid", u"q"}, Command::SetDefault},
      {"active server", {u"/setactiveserver", u"-uuid", u"s1"}, Command::SetActiveServer},
      {"default after migration", {u"/migratedefaultprinter"}, Command::MigrateDefaultPrinter},
  };
  for (const ValidLine& line : lines) {
    const auto parsed = parse(line.words);
    // Stops the test here on failure, because the next line dereferences the optional.
    ASSERT_TRUE(parsed) << line.what;
    EXPECT_EQ(parsed->command, line.command) << line.what;
  }
}

// The lines fail at different stages: an unknown command word, a value that readOptions refuses,
// or a requirement that is still unmet at the end. Options that are valid but belong to another
// command, such as -force with /cleanup, are read and do not help.
TEST(VelmoraCommandLine, LinesWithoutWhatTheyNeedOrWithAMissingValueAreInvalid) {
  const std::initializer_list<const char16_t*> invalid[] = {
      {u"/install"},
      {u"/install", u"-queuename", u"-wait"},  // a value that begins with "-"
      {u"/install", u"-uuid"},                 // the value is missing
      {u"/Install", u"-uuid", u"u"},           // words are compared exactly
      {u"/delete", u"-daysold", u"0"},
      {u"/delete", u"-noautodelete"},
      {u"/hook"},
      {u"/unhook", u"-alllocal"},
      {u"/update"},
      {u"/migrate", u"-wait"},
      {u"/cleanup", u"-force"},
      {u"/replaceserveruuid"},
      {u"/exec", u"-command", u"tool.exe"},  // -command takes two values
      {u"/setdefault", u"-timeout", u"5"},
      {u"/setactiveserver", u"-name", u"s"},
      {u"/bogus"},
  };
  for (const auto& words : invalid) {
    // Rebuilds the words as one UTF-8 line, so that a failure shows which case was accepted.
    std::string line;
    for (const char16_t* word : words) line += wideToUtf8(word) + " ";
    EXPECT_FALSE(parse(words)) << line;
  }
}

// Looks at the fields and not just at the command, since a value stored in the wrong field could
// still leave a line that parses.
TEST(VelmoraCommandLine, ValuesAndSwitchesLandWhereTheCommandsReadThem) {
  const auto install = parse({u"/install", u"-uuid", u"ab-c1", u"-wait"});
  ASSERT_TRUE(install);
  EXPECT_EQ(install->queueUuid, u"AB-C1");  // queue UUIDs in capitals
  EXPECT_TRUE(install->serverUuid.empty());
  EXPECT_TRUE(install->wait);

  const auto servers = parse({u"/replaceserveruuid", u"-uuid", u"old1;New1"});
  ASSERT_TRUE(servers);
  EXPECT_EQ(servers->serverUuid, u"old1;New1");  // server UUIDs as typed
  EXPECT_TRUE(servers->queueUuid.empty());

  // "a b" is one argument and must arrive whole, space included. The -verbose after it shows that
  // reading goes on behind both values of -command.
  const auto exec = parse({u"/exec", u"-command", u"tool.exe", u"a b", u"-verbose"});
  ASSERT_TRUE(exec);
  EXPECT_EQ(exec->program, u"tool.exe");
  EXPECT_EQ(exec->arguments, u"a b");
  EXPECT_TRUE(exec->wait);  // -verbose waits

  // -registry is not on the line, so the flag can only come from -installeddrivers.
  const auto drivers = parse({u"/cleanup", u"-installeddrivers"});
  ASSERT_TRUE(drivers);
  EXPECT_TRUE(drivers->registry);  // the installed drivers' clean-up clears the queues too

  // The parser keeps both name and UUID; setDefaultPrinter is what later prefers the name. "6x"
  // reads as 6 because decimalValue stops at the first character that is no digit.
  const auto both = parse({u"/setdefault", u"-name", u"P", u"-uuid", u"q", u"-timeout", u"6x", u"-force"});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->printerName, u"P");
  EXPECT_EQ(both->timeoutSeconds, 6);
  EXPECT_TRUE(both->force);
}

// Works on the raw arguments, so the switch is found even in a line that parseCommandLine refuses,
// such as one with /bogus.
TEST(VelmoraCommandLine, VerboseCountsAnywhereFromTheCommandWordOn) {
  EXPECT_TRUE(velmora_cli::hasVerboseSwitch(argumentsOf({u"-verbose", u"/bogus"})));
  EXPECT_TRUE(velmora_cli::hasVerboseSwitch(argumentsOf({u"/hook", u"-name", u"P", u"-verbose"})));
  EXPECT_FALSE(velmora_cli::hasVerboseSwitch({u"-verbose"}));  // the program's own name does not count
}

// Each line goes through parse first, because wantsDetachedRestart relies on wait having been set
// from -verbose there. The pairs differ in what decides: -wait for /install, a timeout above 0 for
// /setdefault and -unc for /migrate, where an added -normal changes nothing.
TEST(VelmoraCommandLine, OnlyTheLinesThatKeepTheirCallerWaitingRestartDetached) {
  struct Case {
    std::initializer_list<const char16_t*> words;
    bool restarts;
  };
  const Case cases[] = {
      {{u"/install", u"-uuid", u"u"}, true},
      {{u"/install", u"-uuid", u"u", u"-wait"}, false},
      {{u"/install", u"-uuid", u"u", u"-verbose"}, false},
      {{u"/replaceserveruuid", u"-uuid", u"a;b"}, true},
      {{u"/setdefault", u"-name", u"P", u"-timeout", u"4"}, true},
      {{u"/setdefault", u"-name", u"P"}, false},
      {{u"/migrate", u"-unc", u"-normal"}, true},
      {{u"/migrate", u"-normal"}, false},
      {{u"/hook", u"-name", u"P"}, false},
  };
  for (const Case& c : cases) {
    const auto line = parse(c.words);
    ASSERT_TRUE(line);
    EXPECT_EQ(velmora_cli::wantsDetachedRestart(*line), c.restarts) << wideToUtf8(*c.words.begin());
  }
}

// "x1" and the empty text contain no leading digits and give 0, the same as a typed zero.
// 99999999999 passes INT_MAX at its tenth digit and is held at 2147483647.
TEST(VelmoraCommandLine, NumbersReadAsTheRuntimeReadsThem) {
  const std::pair<const char16_t*, int> numbers[] = {
      {u"12", 12}, {u"  7days", 7}, {u"-3", -3}, {u"+4", 4}, {u"x1", 0}, {u"", 0}, {u"99999999999", 2147483647}};
  for (const auto& [text, value] : numbers) EXPECT_EQ(velmora_cli::decimalValue(text), value) << wideToUtf8(text);
}

// The first two pages are compared whole, one with a title and one without, so a lost or doubled
// line break fails the test.
TEST(VelmoraHelpTexts, CommandHelpHasItsTitleDescriptionAndParameters) {
  EXPECT_EQ(velmora_cli::commandHelp(u"install"),
            u"Velmora.exe install command help.\n\nThe install command installs a queue.\n\nParameters:\n"
            u"-queuename <Velmora queue name>\nor\n-uuid <Velmora queue UUID>\n");
  EXPECT_EQ(velmora_cli::commandHelp(u"inventory"),
            u"Velmora.exe inventory command help.\n\nThe inventory command sends printer inventory data to Velmora "
            u"server.\n\nParameters: none.\n");
  const auto replace = velmora_cli::commandHelp(u"replaceserveruuid");
  ASSERT_TRUE(replace);
  // These two searches cover the seams between pieces: description pieces follow each other
  // directly, while an empty line comes before the title.
  EXPECT_NE(replace->find(u"on installed Velmora queues.\nThis command is needed"), std::u16string::npos);
  EXPECT_NE(replace->find(u"installing queues.\n\nParameter:\n-uuid <UUID>"), std::u16string::npos);
  EXPECT_FALSE(velmora_cli::commandHelp(u"exec"));  // listed in no help text
  EXPECT_FALSE(velmora_cli::commandHelp(u"all"));
}

// The size check catches a tab added to or lost from just one layout, and the searches show that
// the two affected lines have the right number.
TEST(VelmoraHelpTexts, TheWideLayoutAddsOneTabInTwoLinesOfTheUsage) {
  const std::u16string narrow = velmora_cli::fullUsage(false), wide = velmora_cli::fullUsage(true);
  EXPECT_EQ(wide.size(), narrow.size() + 2);
  EXPECT_NE(wide.find(u" -queuename <QUEUENAME>\t\tVelmora queue name\n"), std::u16string::npos);
  EXPECT_NE(narrow.find(u"/inventory\t\t\tsends printer"), std::u16string::npos);
  EXPECT_TRUE(wide.starts_with(u"Usage:\n/?\t\t\t\tdisplay this help screen\n\n"));
  EXPECT_TRUE(wide.ends_with(u"----------------------------------------\nUse one -name, -uuid or -queuename parameter "
                             u"per command."));
  EXPECT_TRUE(velmora_cli::generalHelp().starts_with(u"Velmora.exe /? help.\n\nCommands available are:\n\n/install\n"));
}

}  // namespace
