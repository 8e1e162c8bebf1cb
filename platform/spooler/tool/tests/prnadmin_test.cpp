// prnadmin.exe run as scripts run it, against a spooler process of its own.
#include <gtest/gtest.h>
#include <winerror.h>
#include <winspool.h>

#include <string>
#include <vector>

#include "support/platform_process.h"
#include "tool_run.h"

namespace {

using tooltest::prnadmin;
using tooltest::ToolRun;

TEST(PrnAdmin, AddsListsAndDeletesPrintersThroughTheSpooler) {
  // Each prnadmin call is a separate process, so the printers must live on in this spooler between
  // calls; it has to stay up until the test ends.
  testsupport::SpoolerProcess spooler;
  ASSERT_EQ(prnadmin({"printer", "add", "Front Desk", "Generic Text", "LPT1:", "by the door"}).exitCode, 0);
  ASSERT_EQ(prnadmin({"printer", "add", "Back Office", "Generic Text", "FILE:"}).exitCode, 0);
  const ToolRun list = prnadmin({"printer", "list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  // Searching for the line instead of comparing the whole output keeps the test independent of the
  // order in which printers are listed.
  EXPECT_NE(list.out.find("Front Desk\tLPT1:\tGeneric Text\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("Back Office\tFILE:\tGeneric Text\n"), std::string::npos) << list.out;

  // What the tool did is what every other process sees.
  HANDLE printer = nullptr;
  // OpenPrinterW takes a pointer to writable text, hence an array and not a literal.
  WCHAR name[] = u"Front Desk";
  ASSERT_TRUE(OpenPrinterW(name, &printer, nullptr));
  ClosePrinter(printer);

  ASSERT_EQ(prnadmin({"printer", "delete", "Front Desk"}).exitCode, 0);
  EXPECT_FALSE(OpenPrinterW(name, &printer, nullptr));
  // An exact match here shows that the deletion removed one printer and left the other untouched.
  EXPECT_EQ(prnadmin({"printer", "list"}).out, "Back Office\tFILE:\tGeneric Text\n");
}

TEST(PrnAdmin, ReportsTheSpoolersErrorAndRefusesUnknownCommandLines) {
  testsupport::SpoolerProcess spooler;
  ASSERT_EQ(prnadmin({"printer", "add", "Twice", "Generic Text", "FILE:"}).exitCode, 0);
  const ToolRun again = prnadmin({"printer", "add", "Twice", "Generic Text", "FILE:"});
  // Exit code 2 shows that the command line was accepted and the spooler refused it, unlike the 1
  // expected below.
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_NE(again.err.find("error " + std::to_string(ERROR_PRINTER_ALREADY_EXISTS)), std::string::npos) << again.err;
  const ToolRun missing = prnadmin({"printer", "delete", "Nobody Here"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("error " + std::to_string(ERROR_INVALID_PRINTER_NAME)), std::string::npos) << missing.err;

  // In turn: no arguments, a group without its verb, too few operands, an unknown group and one
  // operand too many.
  for (const auto& line : std::vector<std::vector<std::string>>{
           {}, {"printer"}, {"printer", "add", "OnlyName"}, {"scanner", "list"}, {"printer", "list", "extra"}}) {
    const ToolRun run = prnadmin(line);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("usage:"), std::string::npos);
  }
}

}  // namespace
