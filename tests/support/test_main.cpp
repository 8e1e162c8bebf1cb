// The main() of every test program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_machine_root.h"

int main(int argc, char** argv) {
  // Comes first because child roles and tests both run on this root; it lasts until main returns.
  testsupport::TempMachineRoot root;
  int exitCode = 0;
  if (testsupport::runChildRoleFromCommandLine(argc, argv, &exitCode)) return exitCode;
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
