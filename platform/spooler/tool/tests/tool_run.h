// A program of the stand-in run as scripts run it: directly (no shell), on
// the test's machine root, with its output collected.
#pragma once

#include <string>
#include <vector>

namespace tooltest {

struct ToolRun {
  int exitCode = -1;
  std::string out, err;
};

ToolRun runProgram(const std::string& program, std::vector<std::string> args);

inline ToolRun prnadmin(std::vector<std::string> args) { return runProgram(PRNADMIN_PATH, std::move(args)); }

}  // namespace tooltest
