// prnadmin.exe: the platform's printer tool.
//
//   prnadmin printer add NAME DRIVER PORT [COMMENT]
//   prnadmin printer delete NAME
//   prnadmin printer list
//   prnadmin port add-tcp NAME HOST [PORTNUMBER] [LPRQUEUE]
//   prnadmin port add NAME MONITOR
//   prnadmin port delete NAME
//   prnadmin port list
//   prnadmin driver add NAME [ENVIRONMENT [DRIVERFILE [DATAFILE [CONFIGFILE]]]]
//   prnadmin print PRINTER FILE [DOCUMENTNAME]
//
// Exit code 0 on success, 1 for a command line it does not know, 2 when the
// spooler refused (the Win32 error is written to stderr).
#include <platform/text.h>

#include <cstring>
#include <iostream>

#include "commands.h"

namespace {

struct Command {
  const char* group;
  const char* verb;  // null: the group is the command
  size_t minArgs, maxArgs;
  DWORD (*run)(const prnadmin::Args&, std::ostream&);
};

constexpr Command kCommands[] = {
    {"printer", "add", 3, 4, prnadmin::addPrinter},     {"printer", "delete", 1, 1, prnadmin::deletePrinter},
    {"printer", "list", 0, 0, prnadmin::listPrinters},  {"port", "add-tcp", 2, 4, prnadmin::addTcpPort},
    {"port", "add", 2, 2, prnadmin::addPort},           {"port", "delete", 1, 1, prnadmin::deletePort},
    {"port", "list", 0, 0, prnadmin::listPorts},        {"driver", "add", 1, 5, prnadmin::addDriver},
    {"print", nullptr, 2, 3, prnadmin::printFile},
};

int usage() {
  std::cerr << "usage: prnadmin printer add NAME DRIVER PORT [COMMENT] | printer delete NAME | printer list\n"
               "       prnadmin port add-tcp NAME HOST [PORTNUMBER] [LPRQUEUE] | port add NAME MONITOR\n"
               "       prnadmin port delete NAME | port list\n"
               "       prnadmin driver add NAME [ENVIRONMENT [DRIVERFILE [DATAFILE [CONFIGFILE]]]]\n"
               "       prnadmin print PRINTER FILE [DOCUMENTNAME]\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  for (const Command& command : kCommands) {
    if (std::strcmp(argv[1], command.group) != 0) continue;
    int first = 2;
    if (command.verb) {
      if (argc < 3 || std::strcmp(argv[2], command.verb) != 0) continue;
      first = 3;
    }
    prnadmin::Args args;
    for (int i = first; i < argc; ++i) args.push_back(platform::toUtf16(argv[i]));
    if (args.size() < command.minArgs || args.size() > command.maxArgs) return usage();
    const DWORD error = command.run(args, std::cout);
    if (error == 0) return 0;
    std::cerr << "prnadmin: " << argv[1] << (command.verb ? std::string(" ") + command.verb : "")
              << " failed: error " << error << "\n";
    return 2;
  }
  return usage();
}
