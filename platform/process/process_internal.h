// Shared between the process facility's sources.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The environment variable in which CreateProcessW hands the child its
// Windows command line: "<parent pid>;<command line in UTF-8>". The child
// takes it at start and removes it, so that it never leaks to grandchildren.
inline constexpr const char* kCommandLineVariable = "STANDIN_COMMAND_LINE";

// The process's environment as "NAME=value" entries, copied under the lock
// that the environment-variable calls take.
std::vector<std::string> environmentSnapshot();

}  // namespace platform
