// The decision about hooked jobs (paused jobs of a local printer that the
// service holds in the spooler) whose server is silent, with the service
// object in the test's process, against the spooler stand-in and a fake tray
// client of the user's session.
#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "client/huxservice/chux_service.h"
#include "client/huxservice/redundancy.h"
#include "client/huxservice/tray_notifications.h"
#include "common/product.h"
#include "common/registry_helpers.h"
#include "common/tests/fake_tray_client.h"
#include "common/tests/printer_test_support.h"
#include "test_server/connection.h"
#include "client/huxservice/tests/hooked_printer_support.h"
#include "client/huxservice/tests/service_test_support.h"
#include "support/wait.h"

namespace {

using namespace servicetest;

constexpr DWORD kSession = 3;
constexpr char16_t kPrinter[] = u"Hooked Printer";

class HookedJobDecision : public printertest::SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    makeJobFolders();
    setServiceSettings(u"127.0.0.1", peer::closedPort(), peer::listenablePort());
    setDword(product::kRegistryRoot, u"ServerReplyTimeout", 60);
    // A port without a monitor: a resumed job stays until it is deleted.
    printertest::addPrinter(kPrinter, u"HOOKED:");
    std::u16string name = kPrinter;
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer_, &all));
    traytest::addSession(kSession, static_cast<uint32_t>(geteuid()));
  }
  void TearDown() override {
    client::g_service = nullptr;
    service_.reset();
    ClosePrinter(printer_);
    SpoolerTest::TearDown();
  }

  void makeService(DWORD redundancyMode) {
    setDword(product::kRegistryRoot, u"RedundancyMode", redundancyMode);
    service_ = std::make_unique<client::CHUXService>(false, nullptr, nullptr);
    client::g_service = service_.get();
  }

  DWORD pausedJob() { return hookedtest::pausedJob(printer_); }
  DWORD jobStatus(DWORD id) { return hookedtest::jobStatus(printer_, id); }
  bool jobListed(DWORD id) { return hookedtest::jobListed(printer_, id); }

  // The service's record of a held spooler job, in its job list.
  std::shared_ptr<client::CPrintJob> heldJob(const std::u16string& printerName, DWORD id) {
    auto record = hookedtest::spoolerJobRecord(printerName, static_cast<int32_t>(id));
    record->setSessionId(kSession);
    service_->jobList().push_back(record);
    return record;
  }

  std::unique_ptr<client::CHUXService> service_;
  HANDLE printer_ = nullptr;
};

TEST_F(HookedJobDecision, AModeOtherThanTwoReleasesTheSpoolerJobAndTellsNobody) {
  makeService(1);
  const DWORD id = pausedJob();
  // The released job leaves the queue, as a printed one does.
  std::thread printed([&] {
    EXPECT_TRUE(testsupport::eventually([&] { return !(jobStatus(id) & JOB_STATUS_PAUSED); }));
    SetJobW(printer_, id, 0, nullptr, JOB_CONTROL_DELETE);
  });
  traytest::FakeTrayClient tray(kSession, 1);
  const auto released = heldJob(kPrinter, id);
  const auto unreleasable = heldJob(u"No such printer", id + 100);
  client::redundancyPrint(*service_, released);
  client::redundancyPrint(*service_, unreleasable);
  printed.join();
  EXPECT_EQ(released->resultCode(), client::JOB_RESULT_PRINTED);
  EXPECT_EQ(unreleasable->resultCode(), client::JOB_RESULT_RELEASE_FAILED);
  for (const auto& job : {released, unreleasable}) {
    EXPECT_TRUE(job->handled());
    EXPECT_NE(job->printedTime(), 0);
    EXPECT_TRUE(job->isFinished());
    EXPECT_FALSE(job->hasSpoolerJob());
  }
  EXPECT_EQ(service_->jobCount(), 2u);  // kept for the synchronisation
  // The decision wrote nothing to the tray client: the first message it
  // reads is this one.
  EXPECT_TRUE(sendTrayRequest(kSession, TRAY_REQUEST_NO_SERVICE_CONTACT));
  EXPECT_EQ(tray.messages(), std::vector<TrayMessage>{{TRAY_REQUEST_NO_SERVICE_CONTACT}});
}

TEST_F(HookedJobDecision, ModeTwoRemovesTheJobAndItsSpoolerJobAndTellsTheUserWhy) {
  makeService(2);
  const DWORD timedOut = pausedJob(), unreachable = pausedJob();
  traytest::FakeTrayClient tray(kSession, 2);
  const auto expired = heldJob(kPrinter, timedOut);
  expired->restartServerTimer(1);
  expired->setServerTimerStart(expired->serverTimerStart() - 10);
  client::redundancyPrint(*service_, expired);
  client::redundancyPrint(*service_, heldJob(kPrinter, unreachable));
  EXPECT_EQ(service_->jobCount(), 0u);
  // The spooler may have begun a pass of a job before it was paused: the
  // job it was told to delete goes when that pass ends.
  EXPECT_TRUE(testsupport::eventually([&] { return !jobListed(timedOut) && !jobListed(unreachable); }));
  EXPECT_EQ(expired->serverTimerStart(), 0);  // its timers are cleared
  EXPECT_EQ(tray.messages(), (std::vector<TrayMessage>{{TRAY_REQUEST_NO_SERVER_REPLY},
                                                       {TRAY_REQUEST_SERVER_UNREACHABLE}}));
  // A job that is no longer held meets no decision.
  client::redundancyPrint(*service_, expired);
  client::redundancyPrint(*service_, nullptr);
  EXPECT_FALSE(expired->isFinished());
}

}  // namespace
