/*
 * Builds the help screens as single strings out of fixed pieces. commandHelp assembles one
 * command's page from a table entry, while generalHelp and fullUsage each hand a complete list of
 * pieces to joined. The three texts share no data: a command or parameter that is added or
 * reworded has to be changed in the table and in both lists, or the screens will disagree. Nothing
 * here reads the parser's tables either, so the words must be kept in step with command_line.cpp
 * by hand. Line breaks and tabs are part of the pieces, and the functions only return text without
 * displaying it.
 */
#include "client/velmora/help_texts.h"

#include <initializer_list>

namespace velmora_cli {
namespace {

// Appends the pieces in order and puts nothing between them, so each piece has to bring its own
// line break. The pieces must be non-null, as += reads each one up to its terminating zero. The
// result owns its characters and does not depend on the list after the call.
std::u16string joined(std::initializer_list<const char16_t*> lines) {
  std::u16string text;
  for (const char16_t* line : lines) text += line;
  return text;
}

// One command's page in the order commandHelp prints it: description, blank line, optional title,
// parameters. The title line and the blank lines around the description are added by commandHelp
// and do not belong in an entry.
struct CommandHelp {
  // Without the slash, in small letters; it is compared exactly with the word asked for.
  const char16_t* word;
  // The description, and any line that follows it at once.
  std::initializer_list<const char16_t*> description;
  // When this is null the title is left out, but the parameters are still printed. The inventory
  // entry uses that to put "Parameters: none." where the title would stand.
  const char16_t* parametersTitle;  // "Parameters:\n", "Parameter:\n" or none
  // Printed one after the other, each with its own line break. A piece may hold just "or" or an
  // empty line to separate the others.
  std::initializer_list<const char16_t*> parameters;
};

// An initializer_list only points at its elements. The arrays behind these lists live as long as
// the table because they are part of its initialization; assigning a new braced list to a member
// later would leave it pointing at an array that is already gone. The order of entries does not
// show in any text, since commandHelp looks them up by word. /exec has no entry, so asking for its
// help gives nothing.
const CommandHelp kCommandHelps[] = {
    {u"install", {u"The install command installs a queue.\n"}, u"Parameters:\n",
     {u"-queuename <Velmora queue name>\n", u"or\n", u"-uuid <Velmora queue UUID>\n"}},
    {u"setdefault", {u"The setdefault command sets default printer by name or UUID\n"}, u"Parameters:\n",
     {u"-name <printer name>\n", u"or\n", u"-uuid <Velmora queue UUID>\n",
      u"-timeout <number of seconds to wait for printer to appear/keep monitoring>\n",
      u"-force sets as default even if set default has already occured for this printer/user\n"}},
    {u"setactiveserver",
     {u"The setactiveserver command sets the active Velmora server UUID (that will be used when other commands are "
      u"issued). This is only needed when the client is configured to use multiple servers.\n"},
     u"Parameters:\n",
     {u"-uuid <Velmora server UUID>\n"}},
    {u"delete", {u"The delete command uninstalls a queue.\n"}, u"Parameters:\n",
     {u"-name\t\t<local Velmora printer name>\n", u"-uuid\t\t<Velmora queue UUID>\n",
      u"-all\t\tdeletes all Velmora queues\n", u"-daysold\t\t<number of days>\n",
      u"-noautodelete prevents above autodeletion for a queue. Needs -name or -uuid.\n"}},
    {u"hook", {u"The hook command hooks (local) Windows printer into Velmora.\n"}, u"Parameters:\n",
     {u"-name\t\t<printer name>\n", u"-alllocal\t\thook all printers with USB/LPT/COM/DOT ports\n",
      u"-auto\t\thooks printers after first print job\n"}},
    {u"unhook", {u"The unhook command unhooks printers.\n"}, u"Parameters:\n",
     {u"-name\t<printer name>\n", u"-all\tunhooks all hooked printers\n"}},
    {u"update", {u"The update command updates drivers and configs.\n"}, u"Parameters:\n",
     {u"-name\t\t<printer name>\n", u"-all\t\tupdate all Velmora printers\n",
      u"-alllocal\tupdate hooked Velmora printers only\n"}},
    {u"migrate", {u"The migrate command migrates printers to Velmora.\n"}, u"Parameters:\n",
     {u"-normal\tinclude locally installed networked printers\n", u"-unc\tinclude UNC mapped printers\n",
      u"-velmora\tinclude printers that are already Velmora printers\n"}},
    {u"migratedefaultprinter",
     {u"The migratedefaultprinter command restores default printer setting after migration.\n"},
     u"Parameters:\n",
     {u"-force\trestore even if restore has already occured after the last migration\n"}},
    {u"cleanup", {u"The cleanup command cleans up.\n"}, u"Parameters:\n",
     {u"-userregistry\tdeletes the currently logged on users Velmora registry\n", u"\n",
      u"-installeddrivers\tuninstall unused drivers and delete Velmora registry entries for drivers that were "
      u"installed by Velmora\n",
      u"\n",
      u"-cacheddrivers\tdelete cached driver files and corresponding registry entries for drivers that do not have "
      u"currently installed models\n"}},
    {u"replaceserveruuid",
     {u"The replaceserveruuid command replaces serverUUIDs on installed Velmora queues.\n",
      u"This command is needed when going from a using a client configured towards a single server to using a "
      u"multi-server configuration and the formerly installed client had an invalid serverUUID configured, or the "
      u"serverUUID was changed on the server.\n",
      u"\nWhen configured towards multiple servers, the client requires correct serverUUIDs when installing queues.\n"},
     u"Parameter:\n",
     {u"-uuid <UUID> Velmora server UUIDs separated by semicolon.\n\nExample: "
      u"<olduuid1>;<newuuid1>;<olduuid2>;<newuuid2>\n"}},
    {u"inventory", {u"The inventory command sends printer inventory data to Velmora server.\n"}, nullptr,
     {u"Parameters: none.\n"}},
};

}  // namespace

// Names the commands without their parameters and explains how to ask for more. The list is
// written out here and not drawn from kCommandHelps, so a new table entry does not appear in it by
// itself.
std::u16string generalHelp() {
  return joined({u"Velmora.exe /? help.\n\n",
                 u"Commands available are:\n",
                 u"\n",
                 u"/install\n",
                 u"/setdefault\n",
                 u"/setactiveserver\n",
                 u"/delete\n",
                 u"/hook\n",
                 u"/unhook\n",
                 u"/update\n",
                 u"/migrate\n",
                 u"/migratedefaultprinter\n",
                 u"/inventory\n",
                 u"/cleanup\n",
                 u"/replaceserveruuid\n",
                 u"\n",
                 u"To get help on a specific command, enter the command name after the /? parameter on the command "
                 u"line.\n",
                 u"\n",
                 u"To list all commands with details, enter \"all\" after the /? parameter on the command line.\n",
                 u"\n",
                 u"Commands are preceded by a / (i.e. a slash).\n",
                 u"Command parameters are preceded by a - (i.e. a dash).\n",
                 u"Some command parameters are followed by input strings, other are not.\n",
                 u"\n",
                 u"Parameters that work on all commands:\n",
                 u"-wait\twait for execution to complete and return exit code\n",
                 u"-verbose\twait for execution to complete and display the result\n"});
}

// Searches the table for the word and builds the page from the first match. For "inventory" that
// gives the heading, a blank line, the description, a blank line and "Parameters: none.", with no
// title in between.
std::optional<std::u16string> commandHelp(const std::u16string& word) {
  for (const CommandHelp& help : kCommandHelps) {
    // An exact comparison: "Install" or "/install" matches no entry and ends in nullopt.
    if (word != help.word) continue;
    // The first line break ends the heading, the second makes the blank line below it. Since word
    // is a std::u16string, each + here joins strings and not pointers.
    std::u16string text = u"Velmora.exe " + word + u" command help.\n" + u"\n";
    for (const char16_t* line : help.description) text += line;
    // The last description piece has already ended its line, so this break becomes an empty line.
    // An entry that wants an empty line inside its description, as replaceserveruuid does, must
    // carry it in a piece.
    text += u"\n";
    if (help.parametersTitle) text += help.parametersTitle;
    for (const char16_t* line : help.parameters) text += line;
    return text;
  }
  // "all" ends here too, as it is no table entry; its text comes from fullUsage.
  return std::nullopt;
}

// wideLayout affects the -queuename and /inventory lines alone, adding one tab to each, so the
// wide text is exactly two characters longer. The tabs line the columns up for display, which is
// why their number differs from line to line.
std::u16string fullUsage(bool wideLayout) {
  // The rows of dashes have no line break of their own; the piece after each supplies it. The last
  // sentence ends without one, so a piece added after it would run on in the same line. The parser
  // accepts more than is listed: /exec, -local and -registry do not appear.
  return joined(
      {u"Usage:\n",
       u"/?\t\t\t\tdisplay this help screen\n",
       u"\n",
       u"/install\t\t\t\tinstall queue by queue name or UUID\n",
       wideLayout ? u" -queuename <QUEUENAME>\t\tVelmora queue name\n" : u" -queuename <QUEUENAME>\tVelmora queue name\n",
       u" -uuid <UUID>\t\t\tVelmora queue UUID\n",
       u"\n",
       u"/setdefault\t\t\tset default printer by name or UUID\n",
       u" -name <NAME>\t\t\tprinter name\n",
       u" -uuid <UUID>\t\t\tVelmora queue UUID\n",
       u" -timeout <seconds>\t\twait for printer to appear/keep monitoring\n",
       u" -force\t\t\t\tset default even if set default has already occured for this printer/user\n",
       u"\n",
       u"/setactiveserver\t\t\tset the active server UUID (when using multiple Velmora servers)\n",
       u" -uuid <UUID>\t\t\tVelmora server UUID\n",
       u"\n",
       u"/delete\t\t\t\tdelete queue\n",
       u" -name <NAME>\t\t\tlocal Velmora printer name\n",
       u" -uuid <UUID>\t\t\tVelmora queue UUID\n",
       u" -all\t\t\t\tdeletes all Velmora queues\n",
       u" -daysold <DAYS>\t\t\tdeletes Velmora queues that have not been used in x-days\n",
       u" -noautodelete\t\t\tprevents above autodeletion for a queue(needs -name or -uuid)\n",
       u"\n",
       u"/hook\t\t\t\thooks (local) Windows printer into Velmora\n",
       u" -name <NAME>\t\t\tprinter name\n",
       u" -alllocal\t\t\t\thook all printers with USB/LPT/COM/DOT ports\n",
       u" -auto\t\t\t\thooks printers after first print job\n",
       u"\n",
       u"/unhook\t\t\t\tunhook printer\n",
       u" -name <NAME>\t\t\tprinter name\n",
       u" -all\t\t\t\tunhooks all hooked printers\n",
       u"\n",
       u"/update\t\t\t\tupdate driver and config\n",
       u" -name <NAME>\t\t\tprinter name\n",
       u" -all\t\t\t\tupdate all Velmora printers\n",
       u" -alllocal\t\t\tupdate hooked Velmora printers only\n",
       u"\n",
       u"/migrate\t\t\t\tmigrates printers to Velmora\n",
       u" -normal\t\t\t\tinclude locally installed networked printers\n",
       u" -unc\t\t\t\tinclude UNC mapped printers\n",
       u" -velmora\t\t\t\tinclude printers that are already Velmora printers\n",
       u"\n",
       u"/migratedefaultprinter\t\trestore default printer after migration\n",
       u" -force\t\t\t\trestore even if restore has already occured after the last migration\n",
       u"\n",
       wideLayout ? u"/inventory\t\t\t\tsends printer inventory data to Velmora server\n"
                  : u"/inventory\t\t\tsends printer inventory data to Velmora server\n",
       u"\n",
       u"/cleanup\t\t\t\tcleans up\n",
       u" -userregistry\t\t\tdeletes the currently logged on users Velmora registry\n",
       u" -installeddrivers\t\t\tuninstall unused drivers and delete Velmora registry entries for drivers that were "
       u"installed by Velmora\n",
       u" -cacheddrivers\t\t\tdelete cached driver files and corresponding registry entries for drivers that do not "
       u"have currently installed models\n",
       u"\n",
       u"/replaceserveruuid\t\t\treplaces serverUUIDs on installed queues\n",
       u" -uuid <UUID>\t\t\tVelmora server UUIDs separated by semicolon. Example: "
       u"<olduuid1>;<newuuid1>;<olduuid2>;<newuuid2>\n",
       u"----------------------------------------",
       u"\n",
       u"Parameters that work on all commands:\n",
       u" -wait\t\t\t\twait for execution to complete and return exit code\n",
       u" -verbose\t\t\t\twait for execution to complete and display the result\n",
       u"----------------------------------------",
       u"\n",
       u"Use one -name, -uuid or -queuename parameter per command."});
}

}  // namespace velmora_cli
