// velmora.exe: see velmora_program.h. Its exit code and, with -verbose, its
// message boxes are its whole answer.
#include <processenv.h>
#include <shellapi.h>

#include <exception>
#include <string>
#include <vector>

#include "client/velmora/velmora_program.h"

namespace {

// The arguments as the Windows rules split the command line.
std::vector<std::u16string> commandLineArguments() {
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::u16string> arguments;
  if (!list) return arguments;
  for (int i = 0; i < count; ++i) arguments.emplace_back(list[i]);
  LocalFree(list);
  return arguments;
}

}  // namespace

int main() {
  try {
    LoggedOnUserFacts facts;
    return velmora_cli::runProgram(commandLineArguments(), facts);
  } catch (const std::exception&) {
    return 1;
  }
}
