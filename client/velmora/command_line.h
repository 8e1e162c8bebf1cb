// The command line of the command-line program: the command word (argument
// 1), its options (from argument 2) and the checks each command makes of
// them. Words are compared exactly, letter case included.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora_cli {

enum class Command {
  Install,
  Delete,      // one queue, by UUID or printer name
  DeleteAll,   // /delete -all
  AutoDelete,  // /delete -daysold D, D > 0
  Hook,
  Unhook,
  Update,
  Migrate,
  Inventory,
  Cleanup,
  ReplaceServerUuid,
  Exec,
  SetDefault,
  SetActiveServer,
  MigrateDefaultPrinter,
};

struct CommandLine {
  Command command = Command::Inventory;
  std::u16string queueUuid;   // -uuid, in capitals
  std::u16string serverUuid;  // -uuid of /setactiveserver and /replaceserveruuid, as typed
  std::u16string queueName, printerName, program, arguments;
  int timeoutSeconds = 0, days = 0;
  bool wait = false, verbose = false;
  bool allLocal = false, all = false, noAutoDelete = false, normal = false, unc = false, velmora = false;
  bool force = false, automatic = false, userRegistry = false, registry = false, installedDrivers = false,
       cachedDrivers = false;
};

// Whether "-verbose" stands anywhere from argument 1 on.
bool hasVerboseSwitch(const std::vector<std::u16string>& arguments);

// The line read and checked (arguments[0] is the program); nothing for an
// invalid line: an unknown command, an option value that is missing or
// begins with "-", or a command without what it requires. Words that are
// no option are ignored.
std::optional<CommandLine> parseCommandLine(const std::vector<std::u16string>& arguments);

// The lines that would keep their caller waiting are carried out by a
// detached copy of the program unless the caller asked to wait.
bool wantsDetachedRestart(const CommandLine& line);

// A number as the C runtime's decimal conversion reads it: leading blanks,
// a sign, the digits up to the first other character; 0 for no digits.
int decimalValue(const std::u16string& text);

}  // namespace velmora_cli
