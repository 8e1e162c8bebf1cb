// A machine hive that cannot be read: the spooler refuses to start, and the
// tool that asks it for printers or ports fails at once with the reason,
// instead of spinning on answers of nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/damaged_hive.h"
#include "tool_run.h"

namespace {

using tooltest::prnadmin;
using tooltest::ToolRun;

TEST(DamagedHive, TheSpoolerRefusesToStartAndTheToolFailsAtOnce) {
  testsupport::replaceMachineHiveWithGarbage();
  const ToolRun spooler = tooltest::runProgram(SPOOLSV_PATH, {});
  EXPECT_EQ(spooler.exitCode, 1);
  EXPECT_NE(spooler.err.find("the registry cannot be read"), std::string::npos) << spooler.err;
  for (const std::vector<std::string>& line : {std::vector<std::string>{"port", "list"}, {"printer", "list"}}) {
    SCOPED_TRACE(line[0]);
    const ToolRun run = prnadmin(line);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("error "), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
