/*
 * Checks the functions that list print queues by kind, from queue records in the machine and user
 * hives and, for some lists, from the printers a running spooler can open. The tests write
 * records, add spooler printers where a list has to find one, and compare whole lists, so a
 * surplus entry fails as surely as a missing one. A test that needs the spooler starts it as its
 * first local, which keeps it running until the test returns.
 */
#include "common/queue_lists.h"

#include <gtest/gtest.h>
#include <winspool.h>

#include <set>
#include <string>
#include <vector>

#include "common/queue_records.h"
#include "config_test_support.h"
#include "support/platform_process.h"

namespace {

using List = std::vector<std::u16string>;

class QueueLists : public configtest::ConfigStoreTest {};

void writeMachineQueue(const std::u16string& queue, const std::u16string& printer, const std::u16string& model,
                       bool local) {
  // The result goes unchecked: writeQueue returns false when the printer is not installed but
  // still writes the record, and the record is what these tests need.
  writeQueue(queue, printer, u"10.0.0.1", 9100, u"", u"", 0, u"", u"", model, local, 0);
}

// A printer the spooler holds, as an installer adds it.
void addSpoolerPrinter(const std::u16string& name, const std::u16string& driver) {
  // PRINTER_INFO_2W takes pointers to writable text, so these copies must live until AddPrinterW
  // returns.
  std::u16string printer = name, port = u"FILE:", driverName = driver, processor = u"WinPrint", type = u"RAW";
  PRINTER_INFO_2W info = {};
  info.pPrinterName = printer.data();
  info.pPortName = port.data();
  info.pDriverName = driverName.data();
  info.pPrintProcessor = processor.data();
  info.pDatatype = type.data();
  HANDLE handle = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(handle, nullptr) << GetLastError();
  ClosePrinter(handle);
}

TEST_F(QueueLists, FirstLocalQueueAndLocalPrinterNames) {
  EXPECT_EQ(getFirstLocalQueue(), u"");
  // q1 comes first but is shared, so the first local queue is q2. q4 is local without a printer
  // name and adds nothing to the names.
  writeMachineQueue(u"q1", u"Shared", u"m", false);
  writeMachineQueue(u"q2", u"Local B", u"m", true);
  writeMachineQueue(u"q3", u"Local A", u"m", true);
  writeMachineQueue(u"q4", u"", u"m", true);
  EXPECT_EQ(getFirstLocalQueue(), u"q2");
  // The entry "kept" shows that the call adds to the caller's set and does not clear it.
  std::set<std::u16string> names{u"kept"};
  listLocalQueuePrinterNames(names);
  EXPECT_EQ(names, (std::set<std::u16string>{u"kept", u"Local A", u"Local B"}));
}

TEST_F(QueueLists, UserQueuesToInstall) {
  ASSERT_TRUE(setUserQueueInstallFlag(u"u1", true));
  ASSERT_TRUE(setUserQueueInstallFlag(u"u2", false));
  ASSERT_TRUE(writeUserQueue(u"u3", u"Office", u"10.0.0.1", 9100, u"", u"m", 0));
  List toInstall, all;
  // With true only queues whose install flag is set are listed; with false u2 (flag off) and u3 (a
  // plain record) come too.
  listQueuesWithPrinters(HKEY_CURRENT_USER, toInstall, true);
  listQueuesWithPrinters(HKEY_CURRENT_USER, all, false);
  EXPECT_EQ(toInstall, List{u"u1"});
  EXPECT_EQ(all, (List{u"u1", u"u2", u"u3"}));
}

TEST_F(QueueLists, QueuesWhosePrinterIsNotThereAreNotListed) {
  testsupport::SpoolerProcess spooler;
  writeMachineQueue(u"q1", u"Gone local", u"m", true);
  writeMachineQueue(u"q2", u"Gone shared", u"m", false);
  List local, shared, installed;
  listLocalQueuesWithPrinter(local);
  listSharedQueuesWithPrinter(shared);
  listInstalledQueuesMachine(installed);
  EXPECT_EQ(local, List{});
  EXPECT_EQ(shared, List{});
  EXPECT_EQ(installed, List{});
}

TEST_F(QueueLists, QueuesWhosePrinterOpensAreListedByKind) {
  testsupport::SpoolerProcess spooler;
  addSpoolerPrinter(u"Local", u"Office Laser");
  addSpoolerPrinter(u"Shared", u"Office Laser");
  writeMachineQueue(u"q1", u"Local", u"Office Laser", true);
  writeMachineQueue(u"q2", u"Shared", u"Office Laser", false);
  writeMachineQueue(u"q3", u"Shared", u"Other model", false);
  writeMachineQueue(u"q4", u"Shared", u"office laser", false);  // a driver name matches exactly
  List local, shared, installed, installedDefault;
  listLocalQueuesWithPrinter(local);
  listSharedQueuesWithPrinter(shared);
  listInstalledQueuesMachine(installed);
  listInstalledQueuesDefault(installedDefault);
  // The lists by kind ask only that the printer opens, so q3 and q4 count as shared whatever model
  // they name.
  EXPECT_EQ(local, List{u"q1"});
  EXPECT_EQ(shared, (List{u"q2", u"q3", u"q4"}));
  EXPECT_EQ(installed, (List{u"q1", u"q2"}));  // the printer of q3 and q4 has another driver
  EXPECT_EQ(installedDefault, installed);
}

}  // namespace
