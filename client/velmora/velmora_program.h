// One run of the command-line program: help, the command line's checks,
// the detached restart of the lines that would keep their caller waiting,
// the command itself (a local one, or requests on the service command pipe)
// and the exit code. Results and help are shown in message boxes.
#pragma once

#include <string>
#include <vector>

#include "client/velmora/command_line.h"
#include "client/velmora/local_commands.h"
#include "common/service_pipe_client.h"

namespace velmora_cli {

inline constexpr char16_t kResultCaption[] = u"Velmora";

// Carries out a checked line; the requests tell the service who asks
// through `facts`.
Outcome runCommand(const CommandLine& line, ServiceClientFacts& facts);

// The whole run for the program's arguments (argument 0 is the program);
// the exit code.
int runProgram(const std::vector<std::u16string>& arguments, ServiceClientFacts& facts);

}  // namespace velmora_cli
