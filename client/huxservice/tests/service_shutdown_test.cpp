// The service object's start-up and stop run in the test's process, with
// the queue work recorded, against the spooler stand-in.
#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "client/huxservice/chux_service.h"
#include "common/product.h"
#include "common/queue_records.h"
#include "common/registry_helpers.h"
#include "support/platform_process.h"
#include "test_server/connection.h"
#include "common/tests/printer_test_support.h"
#include "client/huxservice/tests/hooked_printer_support.h"
#include "client/huxservice/tests/service_test_support.h"

namespace {

using Purge = std::pair<std::u16string, std::vector<DWORD>>;

// Stands in for the service's queue work: a purge request is noted and reported as successful, and
// no spooler job is deleted. The test can then compare the printer and the job ids to keep.
class RecordedQueueWork : public client::PendingQueueWork {
 public:
  explicit RecordedQueueWork(std::vector<Purge>& purges) : PendingQueueWork(nullptr), purges_(purges) {}
  bool purgePrinterJobs(const std::u16string& printerName, const std::vector<DWORD>& keepJobIds) override {
    purges_.emplace_back(printerName, keepJobIds);
    return true;
  }

 private:
  // A reference, because the service takes ownership of this object while the test still has to
  // read the list; the list must outlive the service.
  std::vector<Purge>& purges_;
};

TEST(ServiceShutdown, PurgesEachHookedPrinterKeepingTheSpoolerJobsTheJobListHolds) {
  testsupport::SpoolerProcess spooler;
  servicetest::makeJobFolders();
  servicetest::setServiceSettings(u"127.0.0.1", 26101, peer::listenablePort());
  for (const auto* printer : {u"Hooked", u"Plain", u"Elsewhere"}) printertest::addPrinter(printer);
  ASSERT_TRUE(writeQueue(u"q1", u"Hooked", u"10.0.0.1", 9100, u"", u"", 0, u"main", u"", u"m", true, 0));
  ASSERT_TRUE(writeQueue(u"q2", u"Plain", u"10.0.0.1", 9100, u"", u"", 0, u"main", u"", u"m", true, 0));
  // Only q1 gets restore data, which is what sets Hooked apart from Plain: both have a queue, but
  // just Hooked is expected in the purges.
  ASSERT_TRUE(writeQueueRestoreData(u"q1", u"anna", u"CORP", u"D:(A;;GA;;;SY)", 0));

  std::vector<Purge> purges;
  auto service = std::make_unique<client::CHUXService>(false, nullptr, nullptr,
                                                       std::make_unique<RecordedQueueWork>(purges));
  client::g_service = service.get();
  const auto jobOn = hookedtest::spoolerJobRecord;
  // Of these four, 7 and 9 should be kept for Hooked: 8 belongs to a printer without a queue, and
  // -1 is no spooler job id to keep.
  for (auto job : {jobOn(u"Hooked", 7), jobOn(u"Elsewhere", 8), jobOn(u"Hooked", -1), jobOn(u"Hooked", 9)})
    service->jobList().push_back(job);
  // The stop is requested before start-up ends: it runs, then shuts down.
  HANDLE stop = CreateSemaphoreW(nullptr, 1, 1, nullptr);
  EXPECT_TRUE(service->startListenerThreadsAndWaitForShutdown(&stop, false));
  // Comparing the whole list also proves that Hooked is purged exactly once and that Plain and
  // Elsewhere are left alone.
  EXPECT_EQ(purges, (std::vector<Purge>{{u"Hooked", {7, 9}}}));
  CloseHandle(stop);
  // Cleared before the service is destroyed at the end of the scope, so the global never dangles.
  client::g_service = nullptr;
}

}  // namespace
