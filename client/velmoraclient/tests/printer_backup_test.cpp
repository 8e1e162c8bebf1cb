// Carrying the user's product queues and default printer from one session
// to the next: what the backup records, and what the reinstall asks of the
// service.
#include "client/velmoraclient/printer_backup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/config_store.h"
#include "common/printer_helpers.h"
#include "common/product.h"
#include "common/queue_records.h"
#include "common/registry_helpers.h"
#include "common/service_pipe_client.h"
#include "common/tests/printer_test_support.h"
#include "support/fake_pipe_server.h"

namespace {

using testsupport::Bytes;

// Checks both halves of the printer carry-over against registry records and a spooler set up for
// each test. The backup test installs machine queues, runs the backup and reads the user's records
// back. The reinstall tests start from user records, run the reinstall and look at the default
// printer and, in the first of them, at the requests that reach a fake service pipe. Queues A and
// B are ordinary product queues, the local one belongs to a local printer, and the gone one exists
// in the user's records alone.
const std::u16string kQueueA = u"aaaaaaaa-0000-4000-8000-000000000001";
const std::u16string kQueueB = u"bbbbbbbb-0000-4000-8000-000000000002";
const std::u16string kLocal = u"cccccccc-0000-4000-8000-000000000003";
const std::u16string kGone = u"dddddddd-0000-4000-8000-000000000004";

DWORD installFlag(const std::u16string& queue) {
  return regGetDword(HKEY_CURRENT_USER, u"SOFTWARE\\Velmora\\VelmoraClient\\Queues\\" + queue, u"Install");
}

class PrinterBackup : public ::testing::Test {
 protected:
  // A product queue whose printer exists with the queue's model.
  static void installQueue(const std::u16string& queue, const std::u16string& printer, bool localPrinter = false) {
    printertest::addPrinter(printer);
    ASSERT_TRUE(writeQueue(queue, printer, u"10.0.0.1", 9100, u"lp", u"", 0, u"", u"", u"Office Laser",
                           localPrinter, 0));
  }
  static void userRecord(const std::u16string& queue, const std::u16string& printer) {
    // Address, port and LPR name differ from those of installQueue, so a request shows which
    // record its values came from.
    ASSERT_TRUE(writeUserQueue(queue, printer, u"10.0.0.9", 515, u"raw", u"Office Laser", 1));
    ASSERT_TRUE(setUserQueueInstallFlag(queue, true));
  }

  testsupport::SpoolerProcess spooler;
};

TEST_F(PrinterBackup, TheBackupRecordsTheMachinesQueuesAndTheDefaultPrinter) {
  installQueue(kQueueA, u"Printer A");
  installQueue(kQueueB, u"Printer B");
  installQueue(kLocal, u"Desk Printer", true);
  userRecord(kGone, u"Gone Printer");  // removed from the machine since
  ASSERT_TRUE(setDefaultPrinterName(u"Printer B"));

  velmora::client::backupUserPrinters();
  // userRecord had set this flag to 1, so the backup itself must have taken it back.
  EXPECT_EQ(installFlag(kGone), 0u);
  for (const auto& [queue, printer] : {std::pair{kQueueA, u"Printer A"}, std::pair{kQueueB, u"Printer B"}}) {
    EXPECT_EQ(installFlag(queue), 1u);
    std::u16string name, ip, lpr, model;
    DWORD port = 0;
    // Starts as true, so that the false expected below must have been read from the record.
    bool followPrint = true;
    ASSERT_TRUE(readUserQueue(queue, name, ip, port, lpr, model, followPrint));
    EXPECT_EQ(name, printer);
    EXPECT_EQ(ip, u"10.0.0.1");
    EXPECT_EQ(port, 9100u);
    EXPECT_EQ(lpr, u"lp");
    EXPECT_EQ(model, u"Office Laser");
    EXPECT_FALSE(followPrint);
  }
  std::u16string name, ip, lpr, model;
  DWORD port = 0;
  bool followPrint = false;
  EXPECT_FALSE(readUserQueue(kLocal, name, ip, port, lpr, model, followPrint));  // never recorded
  EXPECT_EQ(getBackupDefaultPrinterName(), u"Printer B");
}

TEST_F(PrinterBackup, TheReinstallAsksForTheUsersQueuesAndRemovesTheOthers) {
  installQueue(kQueueA, u"Printer A");
  installQueue(kQueueB, u"Printer B");  // not the user's
  installQueue(kLocal, u"Desk Printer", true);  // never deleted
  userRecord(kQueueA, u"Printer A");
  userRecord(kGone, u"Gone Printer");  // the machine lacks it
  // The recorded default and the current one differ, so the change to Printer A is the work of the
  // reinstall.
  ASSERT_TRUE(setBackupDefaultPrinterName(u"Printer A"));
  ASSERT_TRUE(setDefaultPrinterName(u"Printer B"));
  testsupport::FakePipeServer service(product::kServicePipeName, [](const Bytes&) { return Bytes{}; });

  velmora::client::reinstallUserPrinters();
  // Two requests are due: the delete for B, then the install of the gone queue. A is on the
  // machine and in the user's records, so it needs neither.
  const auto messages = service.waitForMessages(2);
  ASSERT_EQ(messages.size(), 2u);
  std::vector<uint8_t> deleteB;
  // The expected bytes come from the shared builder: this checks which request is sent, not its
  // layout.
  ASSERT_TRUE(buildReinstallDeleteRequest(0, kQueueB, deleteB));
  EXPECT_EQ(messages[0], deleteB);
  ReinstallQueueRequest reinstall;
  ASSERT_TRUE(parseReinstallQueueRequest(messages[1].data(), messages[1].size(), reinstall));
  EXPECT_EQ(reinstall.wait, 1);
  EXPECT_EQ(reinstall.queueUuid, kGone);
  EXPECT_EQ(reinstall.printerName, u"Gone Printer");
  EXPECT_EQ(reinstall.printerAddress, u"10.0.0.9");
  EXPECT_EQ(reinstall.lprQueueName, u"raw");
  EXPECT_EQ(reinstall.modelName, u"Office Laser");
  EXPECT_EQ(reinstall.port, 515u);
  EXPECT_EQ(reinstall.followPrint, 1u);
  EXPECT_EQ(getDefaultPrinterName(), u"Printer A");
  // Looks again after the reinstall has returned, so that a further request, such as one for the
  // local queue, would show.
  EXPECT_EQ(service.messages().size(), 2u);
}

TEST_F(PrinterBackup, AnEmptyRecordLeavesTheDefaultPrinterAlone) {
  installQueue(kQueueA, u"Printer A");
  userRecord(kQueueA, u"Printer A");
  ASSERT_TRUE(setDefaultPrinterName(u"Printer A"));
  // No backup default was set here. Taking the empty name as a printer would lose the current
  // default. Queue A is on both sides, so no service pipe is needed.
  velmora::client::reinstallUserPrinters();
  EXPECT_EQ(getDefaultPrinterName(), u"Printer A");
}

}  // namespace
