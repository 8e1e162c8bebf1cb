// Job intake on a service object in the test's own process: the pipe
// handlers are called with the service and a request as the listener would
// make them, so a refusal is seen in the job list and the folder directly.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "client/huxservice/chux_service.h"
#include "client/huxservice/job_intake.h"
#include "client/huxservice/service_pipe.h"
#include "client/huxservice/tests/service_test_support.h"
#include "common/print_job_message.h"

namespace {

using namespace client;
namespace fs = std::filesystem;

const PipeCaller kSpooler{u"SYSTEM", u"NT AUTHORITY", true, true};

// A hand-over of a captured spool file at `spoolFile`, as a port monitor
// writes it.
std::vector<uint8_t> handOver(const std::u16string& spoolFile) {
  PrintJobMessage message;
  message.spoolFilePath = spoolFile;
  return encodePrintJobMessage(MESSAGE_TYPE_PRINT_JOB, message);
}

TEST(JobIntakeInProcess, AHandOverTheServiceMayNotTakeLeavesNoJobAndTheFileAlone) {
  servicetest::makeJobFolders();
  servicetest::setServiceSettings(u"127.0.0.1", 26101, 26100);
  const fs::path outside = servicetest::driveC() / "elsewhere.spl";
  std::ofstream(outside) << "document";
  CHUXService service(false, nullptr, nullptr);

  const std::vector<uint8_t> notInSpoolFolder = handOver(u"C:\\elsewhere.spl");
  std::vector<uint8_t> truncated = handOver(u"C:\\spool\\captured.spl");
  truncated.resize(truncated.size() / 2);
  const std::vector<uint8_t>* messages[] = {&notInSpoolFolder, &truncated};
  for (const auto* message : messages) {
    PipeRequest request(nullptr, *message, kSpooler);
    handlePrintJob(service, request);
    EXPECT_TRUE(service.jobList().empty()) << message->size();
  }
  EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
