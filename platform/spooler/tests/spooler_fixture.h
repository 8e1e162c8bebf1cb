// A spooler process on the test's machine root with the two test monitors
// registered ("Test Monitor": ports TEST1: and TEST2:; "Legacy Monitor":
// port OLD1:), and helpers to print and to read what the monitors saw.
#pragma once

#include <gtest/gtest.h>
#include <winspool.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/platform_process.h"
#include "support/print_document.h"
#include "support/wait.h"

namespace spoolertest {

// C:\testmon\NAME, where the test monitors keep their logs and output.
std::filesystem::path monitorFile(const std::string& name);
std::string readFile(const std::filesystem::path& path);
// The lines a monitor library logged ("testmon2", "testmonex").
std::vector<std::string> monitorLog(const std::string& library);
bool logHas(const std::string& library, const std::string& line);

void registerMonitor(const std::u16string& name, const std::string& driverFile,
                     const std::vector<std::u16string>& ports);
HANDLE addPrinter(const std::u16string& name, const std::u16string& port, DWORD attributes = 0,
                  const DEVMODEW* devMode = nullptr);
HANDLE openPrinter(const std::u16string& name, PRINTER_DEFAULTSW* defaults = nullptr);

// Bytes that show where a piece went missing.
std::string pattern(size_t size, int seed = 0);
using testsupport::printDocument;

uint32_t uidOf(const char* user);
// Prints `size` bytes of pattern() in three pages from a child process:
// one of the user's own (mode "setuid") or one of root acting for the user
// ("act-as"); the job id, 0 when the child failed.
DWORD submitFromChild(const std::string& mode, const std::string& user, const std::u16string& printer, size_t size,
                      const std::u16string& outputFile = u"");

struct JobState {
  DWORD id = 0;
  DWORD status = 0;
  std::u16string user;
  std::u16string document;
  DWORD totalPages = 0;
  DWORD size = 0;
};
std::vector<JobState> jobsOf(HANDLE printer);
bool hasJob(HANDLE printer, DWORD id);
// The job's status; ~0 when it is gone.
DWORD statusOf(HANDLE printer, DWORD id);
// Whether the monitor logged the end of the job's document.
bool printed(DWORD id, const std::string& library = "testmon2");

class SpoolerWithMonitors : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void restartSpooler();

  std::unique_ptr<testsupport::SpoolerProcess> spooler_;
};

}  // namespace spoolertest
