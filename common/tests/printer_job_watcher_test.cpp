// The printer job watcher on a printer of the spooler stand-in that is no
// queue: a printed job reaches the test server as one command 53 with its
// pages, user and document; a job deleted before it printed sends nothing.
// The printer's Standard TCP/IP port first points at a closed port, so that
// the job waits (failing and retried) until the test points the port at the
// printer receiver.
#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <functional>
#include <memory>
#include <thread>

#include "common/printer_job_watcher.h"
#include "common/tests/printer_test_support.h"
#include "printer_receiver/printer_receiver.h"
#include "support/print_document.h"
#include "support/standard_tcp_port.h"
#include "test_server/server_side.h"
#include "support/wait.h"

namespace {

constexpr char16_t kPrinter[] = u"Plain Printer";
constexpr char16_t kPort[] = u"IP_WATCHED";

DWORD jobStatus(HANDLE printer, DWORD id) {
  DWORD needed = 0;
  GetJobW(printer, id, 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  if (needed == 0 || !GetJobW(printer, id, 2, buffer.data(), needed, &needed)) return 0;
  return reinterpret_cast<const JOB_INFO_2W*>(buffer.data())->Status;
}

class PrinterJobWatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed job is tried again after a second: time enough for the
    // watcher to read it.
    spooler_ = std::make_unique<testsupport::SpoolerProcess>(std::vector<std::string>{"STANDIN_SPOOLER_RETRY_MS=1000"});
    ASSERT_EQ(testsupport::setRawTcpPort(kPort, u"127.0.0.1", peer::closedPort()), 0u);
    printertest::addPrinter(kPrinter, kPort);
    std::u16string name = kPrinter;
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer_, nullptr));
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    following_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    SetEvent(stop_);
    if (watcher_) WaitForSingleObject(watcher_, INFINITE);
    for (HANDLE h : {watcher_, stop_, following_})
      if (h) CloseHandle(h);
    if (printer_) ClosePrinter(printer_);
    spooler_.reset();
  }

  void startWatcher() {
    auto* args = new PrinterJobWatcherArgs;
    args->printerName = kPrinter;
    args->serverAddress = "127.0.0.1";
    args->serverPort = server_.port();
    args->portName = kPort;
    args->stop = stop_;
    args->following = following_;
    watcher_ = CreateThread(nullptr, 0, threadMonitorPrinter, args, 0, nullptr);
    ASSERT_NE(watcher_, nullptr);
    ASSERT_EQ(WaitForSingleObject(following_, 20000), WAIT_OBJECT_0);
  }

  std::unique_ptr<testsupport::SpoolerProcess> spooler_;
  peer::TestServer server_;
  peers::PrinterReceiver receiver_;
  HANDLE printer_ = nullptr;
  HANDLE stop_ = nullptr, following_ = nullptr, watcher_ = nullptr;
};

TEST_F(PrinterJobWatcher, APrintedJobIsReportedOnceAndADeletedOneNotAtAll) {
  startWatcher();
  // Deleted before it could print: no report.
  std::u16string deletedName = u"Deleted.txt";
  DOC_INFO_1W deletedDoc{deletedName.data(), nullptr, nullptr};
  const DWORD deleted = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&deletedDoc));
  ASSERT_NE(deleted, 0u);
  ASSERT_TRUE(SetJobW(printer_, deleted, 0, nullptr, JOB_CONTROL_DELETE));
  EndDocPrinter(printer_);
  ASSERT_TRUE(testsupport::eventually([&] { return jobStatus(printer_, deleted) == 0; }));

  const DWORD printed = testsupport::printDocument(printer_, u"Quarterly.pdf", std::string(3000, 'x'), 3);
  ASSERT_NE(printed, 0u);
  ASSERT_TRUE(testsupport::eventually([&] { return (jobStatus(printer_, printed) & JOB_STATUS_ERROR) != 0; }));
  ASSERT_EQ(testsupport::setRawTcpPort(kPort, u"127.0.0.1", receiver_.rawPort()), 0u);
  ASSERT_TRUE(receiver_.waitForJobs(1, testsupport::kHangGuard));

  const peer::Request report = server_.request(0);
  ASSERT_EQ(report.command, 53);
  peer::FieldReader fields(*report.data());
  EXPECT_EQ(fields.i32(), 0);  // the flag
  fields.i32(), fields.i32(), fields.u16(), fields.u16(), fields.u16();  // Windows version
  fields.u16(), fields.u16(), fields.u16(), fields.u16();              // colour, copies, duplex, paper
  EXPECT_EQ(fields.wstr(), kPrinter);
  EXPECT_EQ(fields.u16(), 3);  // pages
  const std::u16string user = fields.wstr();
  EXPECT_FALSE(user.empty());
  fields.wstr();  // domain
  EXPECT_EQ(fields.wstr(), u"Quarterly.pdf");
  for (int i = 0; i < 8; ++i) fields.wstr();  // driver, machine, notify, share, server, location, comment, monitor
  EXPECT_EQ(fields.wstr(), kPort);
  EXPECT_EQ(fields.wstr(), u"");         // no address text was given
  EXPECT_EQ(fields.wstr(), u"0.0.0.0");  // so it resolves to none
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
