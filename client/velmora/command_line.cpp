/*
 * Turns the program's arguments into a checked CommandLine. parseCommandLine finds the command in
 * one table, lets readOptions fill the fields from the rest, lets refineDelete narrow /delete and
 * only then tests what the resulting command requires, so that a caller gets a line with its
 * requirements met or nothing. The order matters: readOptions must know the command to place a
 * -uuid, and refineDelete needs the options. No state is kept between calls.
 */
#include "client/velmora/command_line.h"

#include <climits>

#include "common/string_helpers.h"

namespace velmora_cli {
namespace {

struct CommandWord {
  const char16_t* word;
  Command command;
};

// DeleteAll and AutoDelete have no word of their own: refineDelete alone produces them, from
// /delete.
const CommandWord kCommands[] = {
    {u"/install", Command::Install},
    {u"/delete", Command::Delete},
    {u"/hook", Command::Hook},
    {u"/unhook", Command::Unhook},
    {u"/update", Command::Update},
    {u"/migrate", Command::Migrate},
    {u"/inventory", Command::Inventory},
    {u"/migratedefaultprinter", Command::MigrateDefaultPrinter},
    {u"/setdefault", Command::SetDefault},
    {u"/setactiveserver", Command::SetActiveServer},
    {u"/cleanup", Command::Cleanup},
    {u"/replaceserveruuid", Command::ReplaceServerUuid},
    {u"/exec", Command::Exec},
};

struct Switch {
  const char16_t* word;
  bool CommandLine::*flag;
};

// -local and -normal set the same field. A word found neither here nor among the options with
// values is passed over without an error.
const Switch kSwitches[] = {
    {u"-wait", &CommandLine::wait},
    {u"-verbose", &CommandLine::verbose},
    {u"-alllocal", &CommandLine::allLocal},
    {u"-all", &CommandLine::all},
    {u"-noautodelete", &CommandLine::noAutoDelete},
    {u"-local", &CommandLine::normal},
    {u"-normal", &CommandLine::normal},
    {u"-unc", &CommandLine::unc},
    {u"-velmora", &CommandLine::velmora},
    {u"-force", &CommandLine::force},
    {u"-auto", &CommandLine::automatic},
    {u"-userregistry", &CommandLine::userRegistry},
    {u"-registry", &CommandLine::registry},
    {u"-installeddrivers", &CommandLine::installedDrivers},
    {u"-cacheddrivers", &CommandLine::cachedDrivers},
};

std::optional<Command> commandOf(const std::u16string& word) {
  for (const CommandWord& known : kCommands)
    if (word == known.word) return known.command;
  return std::nullopt;
}

bool isServerUuidCommand(Command command) {
  return command == Command::SetActiveServer || command == Command::ReplaceServerUuid;
}

// Reads the options from argument 2 on; false when a value is missing or
// begins with "-".
bool readOptions(const std::vector<std::u16string>& arguments, CommandLine& line) {
  for (size_t i = 2; i < arguments.size(); ++i) {
    const std::u16string& word = arguments[i];
    // How many arguments after the word belong to it: two for -command (program and its
    // arguments), none for a switch or an unknown word.
    const size_t values = word == u"-command" ? 2
                          : (word == u"-uuid" || word == u"-queuename" || word == u"-name" || word == u"-timeout" ||
                             word == u"-daysold")
                              ? 1
                              : 0;
    if (values == 0) {
      for (const Switch& s : kSwitches)
        if (word == s.word) line.*s.flag = true;
      if (word == u"-installeddrivers") line.registry = true;
      continue;
    }
    // Checked for each value before one is read, which keeps arguments[i + 2] below in range. With
    // "/exec -command tool.exe" there are 4 arguments: i = 2 and v = 2 give index 4, so the line
    // is refused.
    for (size_t v = 1; v <= values; ++v)
      if (i + v >= arguments.size() || arguments[i + v].starts_with(u"-")) return false;
    const std::u16string& value = arguments[i + 1];
    if (word == u"-uuid") {
      // Both kinds of UUID share one option, so the command word picks the field. A repeated
      // option overwrites the earlier value.
      if (isServerUuidCommand(line.command))
        line.serverUuid = value;
      else
        line.queueUuid = toUpperCase(value);
    } else if (word == u"-queuename") {
      line.queueName = value;
    } else if (word == u"-name") {
      line.printerName = value;
    } else if (word == u"-timeout") {
      line.timeoutSeconds = decimalValue(value);
    } else if (word == u"-daysold") {
      line.days = decimalValue(value);
    } else {
      line.program = value;
      line.arguments = arguments[i + 2];
    }
    // Steps over the values, and the loop's ++i over the option itself: -command at 2 takes 3 and
    // 4, and reading goes on at 5.
    i += values;
  }
  return true;
}

// /delete becomes the deletion of every queue, or of the old ones, before
// its own requirement is checked.
void refineDelete(CommandLine& line) {
  if (line.command != Command::Delete) return;
  // -all is tested first and so wins over -daysold. With 0 or no days the command stays Delete and
  // still needs a name or UUID.
  if (line.all)
    line.command = Command::DeleteAll;
  else if (line.days > 0)
    line.command = Command::AutoDelete;
}

bool hasWhatItRequires(const CommandLine& l) {
  const bool uuid = !l.queueUuid.empty(), name = !l.printerName.empty();
  switch (l.command) {
    case Command::Install: return uuid || !l.queueName.empty();
    case Command::Delete: return uuid || name;
    case Command::Hook: return name || l.allLocal || l.automatic;
    case Command::Unhook: return name || l.all;
    case Command::Update: return name || l.all || l.allLocal;
    case Command::Migrate: return l.normal || l.unc || l.velmora;
    case Command::Cleanup: return l.userRegistry || l.registry || l.installedDrivers || l.cachedDrivers;
    case Command::ReplaceServerUuid:
    case Command::SetActiveServer: return !l.serverUuid.empty();
    case Command::Exec: return !l.program.empty();
    case Command::SetDefault: return uuid || name;
    case Command::DeleteAll:
    case Command::AutoDelete:
    case Command::Inventory:
    case Command::MigrateDefaultPrinter: return true;
  }
  return false;
}

}  // namespace

bool hasVerboseSwitch(const std::vector<std::u16string>& arguments) {
  for (size_t i = 1; i < arguments.size(); ++i)
    if (arguments[i] == u"-verbose") return true;
  return false;
}

std::optional<CommandLine> parseCommandLine(const std::vector<std::u16string>& arguments) {
  if (arguments.size() < 2) return std::nullopt;
  const auto command = commandOf(arguments[1]);
  if (!command) return std::nullopt;
  CommandLine line;
  line.command = *command;
  if (!readOptions(arguments, line)) return std::nullopt;
  line.verbose = hasVerboseSwitch(arguments);
  // Showing a result means staying until there is one, so wantsDetachedRestart answers false for a
  // verbose line.
  if (line.verbose) line.wait = true;
  refineDelete(line);
  if (!hasWhatItRequires(line)) return std::nullopt;
  return line;
}

bool wantsDetachedRestart(const CommandLine& line) {
  if (line.wait) return false;
  switch (line.command) {
    case Command::Install:
    case Command::ReplaceServerUuid: return true;
    // Without a timeout setDefaultPrinter makes a single round and does not sleep, so there is
    // nothing to detach for.
    case Command::SetDefault: return line.timeoutSeconds > 0;
    case Command::Migrate: return line.unc;
    default: return false;
  }
}

int decimalValue(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Tested after each digit, so value is at most INT_MAX before the next multiplication and
    // cannot overflow long long. A negative number too large for int ends at INT_MIN.
    if (value > INT_MAX) return negative ? INT_MIN : INT_MAX;  // no wrap into another number
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace velmora_cli
