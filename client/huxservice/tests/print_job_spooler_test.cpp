// A hooked job against the spooler stand-in: its position in the queue and
// its release.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "client/huxservice/print_job.h"
#include "client/huxservice/tests/hooked_printer_support.h"
#include "support/platform_process.h"
#include "support/wait.h"

namespace {

class RecordingSeenJobs : public client::SeenSpoolerJobs {
 public:
  void forget(DWORD id) override { forgotten.push_back(id); }
  std::vector<DWORD> forgotten;
};

// A printer whose port has no monitor: a job resumed on it waits to print
// until it is deleted.
class HookedPrinter : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(printer_ = hookedtest::addHookedPrinter(kPrinter), nullptr); }
  void TearDown() override {
    if (printer_) ClosePrinter(printer_);
  }

  DWORD pausedJob() { return hookedtest::pausedJob(printer_); }
  DWORD jobStatus(DWORD id) { return hookedtest::jobStatus(printer_, id); }
  bool jobListed(DWORD id) { return hookedtest::jobListed(printer_, id); }

  static client::CPrintJob hookedJob(const std::u16string& printerName, DWORD id) {
    std::u16string name = printerName;
    PRINTER_INFO_2W printer{};
    JOB_INFO_2W job{};
    job.pPrinterName = name.data();
    client::CPrintJob record;
    record.getJobInfoBlob(printer, job);
    record.setSpoolerJobId(static_cast<int32_t>(id));
    return record;
  }

  static constexpr char16_t kPrinter[] = u"Hooked Printer";
  testsupport::SpoolerProcess spooler_;
  HANDLE printer_ = nullptr;
};

TEST_F(HookedPrinter, PositionLooksAtEveryJobOfTheQueue) {
  DWORD last = 0;
  for (int i = 0; i < 300; ++i) last = pausedJob();
  EXPECT_EQ(hookedJob(kPrinter, last).getSpoolerJobPosition(), 1);  // beyond the first 256
  EXPECT_EQ(hookedJob(kPrinter, last + 1000).getSpoolerJobPosition(), 0);  // not listed
  ASSERT_TRUE(SetJobW(printer_, last, 0, nullptr, JOB_CONTROL_DELETE));
  EXPECT_EQ(hookedJob(kPrinter, last).getSpoolerJobPosition(), 0);
  EXPECT_EQ(hookedJob(u"No such printer", last).getSpoolerJobPosition(), -1);
}

TEST_F(HookedPrinter, AReleaseThatCannotResumeFailsAndStillForgetsTheJob) {
  const DWORD id = pausedJob();
  struct Case {
    const char* name;
    const char16_t* printer;
    DWORD jobId;
  };
  const Case cases[] = {
      {"printer does not open", u"No such printer", id},
      {"no such spooler job", kPrinter, id + 1000},
  };
  for (const Case& c : cases) {
    client::CPrintJob job = hookedJob(c.printer, c.jobId);
    RecordingSeenJobs seen;
    EXPECT_FALSE(job.releaseSpoolerJob(seen, 1)) << c.name;
    EXPECT_EQ(seen.forgotten, std::vector<DWORD>{c.jobId}) << c.name;
    EXPECT_FALSE(job.hasSpoolerJob()) << c.name;
  }
  EXPECT_TRUE(jobListed(id));
  EXPECT_TRUE(jobStatus(id) & JOB_STATUS_PAUSED);
}

TEST_F(HookedPrinter, AReleasedJobIsFollowedUntilItLeavesTheQueue) {
  const DWORD id = pausedJob();
  // The job leaves the queue once it is resumed and deleted, as a printed
  // job of a port without a monitor never would.
  std::thread remover([&] {
    EXPECT_TRUE(testsupport::eventually([&] { return !(jobStatus(id) & JOB_STATUS_PAUSED); }));
    SetJobW(printer_, id, 0, nullptr, JOB_CONTROL_DELETE);
  });
  client::CPrintJob job = hookedJob(kPrinter, id);
  RecordingSeenJobs seen;
  EXPECT_TRUE(job.releaseSpoolerJob(seen, 1));
  EXPECT_FALSE(jobListed(id));  // the release waited for it
  remover.join();
  EXPECT_EQ(seen.forgotten, std::vector<DWORD>{id});
  EXPECT_EQ(job.spoolerJobId(), -1);
  EXPECT_EQ(job.getSpoolerJobPosition(), 0);
}

}  // namespace
