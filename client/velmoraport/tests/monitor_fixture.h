// A machine with the spooler stand-in hosting velmoraport.dll as the
// monitor "Velmora", a spool folder C:\VelmoraSpool, a printer "Q1" on the
// port "Velmora", and the monitor's settings as each test gives them.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_pipe_server.h"
#include "support/platform_process.h"
#include "support/wait.h"

namespace monitortest {

using testsupport::Bytes;
using testsupport::FakePipeServer;

inline constexpr const char16_t* kSpoolFolder = u"C:\\VelmoraSpool";
inline constexpr const char16_t* kPrinterName = u"Q1";
std::u16string velmoraKeyPath();

// DWORD settings: under the monitor's key ("log", "DeleteOnNoContact") or the
// product's key (every other name).
void setSetting(const std::u16string& name, DWORD value);
void setMonitorString(const std::u16string& name, const std::u16string& value);
// Registers the monitor with its Driver and SpoolPath.
void registerVelmoraMonitor(bool withSpoolPath = true);

std::vector<std::filesystem::path> spoolFiles();
std::string readFile(const std::filesystem::path& path);

// Whether the process `pid` serves the pipe and no longer runs as the local
// system account (a test's server that became another user); waits for it up
// to the hang guard.
bool servedByAnotherUser(int pid, const std::u16string& name);

struct JobView {
  DWORD id = 0;
  DWORD status = 0;
};
std::vector<JobView> jobsOf(HANDLE printer);
bool hasJob(HANDLE printer, DWORD id);

class VelmoraSpooler : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // (Re)starts the spooler, which reads the monitor's settings anew; a job
  // whose port failed waits `retryMilliseconds` before its next pass.
  void startSpooler(int retryMilliseconds = 20);
  void addPrinter(DWORD attributes = 0);
  // Spools a document of the given pages; the job id, 0 on failure.
  DWORD print(const std::u16string& document, const std::string& data, int pages);
  // The job id of the last print's StartDocPrinterW, even when a later
  // call failed: the port may cancel a job while it is still being written.
  DWORD startedJobId() const { return startedJobId_; }

  std::unique_ptr<testsupport::SpoolerProcess> spooler_;
  HANDLE printer_ = nullptr;
  DWORD startedJobId_ = 0;
};

}  // namespace monitortest
