// The tray client's follow-print list: the user's printers go to the user's
// registry, the machine's are read and never written.
#include "client/velmoraclient/follow_print_list.h"

#include <gtest/gtest.h>

#include "common/queue_records.h"
#include "common/tests/printer_test_support.h"

namespace {

// Printers added to a ClientRedundancyList are written to the user's hive, while the machine's
// entries are merged in for lookups and left as they were. The test stores one machine entry, adds
// two user printers through a list, then reads both hives directly and through a second list.
const std::u16string kQueue = u"0b6e1f9c-6b1f-4a51-9d39-1f4cf0f6a2d3";

// The name is derived from the id, so "m-1" gives "Printer m-1"; widening character by character
// is enough for these ASCII ids.
FollowPrintPrinter printer(const std::string& queueId, const std::u16string& ip) {
  FollowPrintPrinter p;
  p.printerName = u"Printer " + std::u16string(queueId.begin(), queueId.end());
  p.printerModel = u"Office Laser";
  p.queueId = queueId;
  p.printerIp = ip;
  p.printerLPRPort = u"lp";
  p.printerNetPort = 515;
  return p;
}

std::vector<std::string> storedIds(HKEY hive) {
  std::vector<std::string> ids;
  FollowPrintPrinter p;
  uint64_t stamp = 0;
  // Entries are read from index 0 until a read fails, so the result keeps the stored order.
  for (DWORD i = 0; readFollowPrintListEntry(hive, kQueue, p, stamp, i); ++i) ids.push_back(p.queueId);
  return ids;
}

TEST(TrayFollowPrintList, TheUsersPrintersAreKeptForTheUserAndTheMachinesOnlyRead) {
  testsupport::SpoolerProcess spooler;
  printertest::addPrinter(u"Follow Me");
  ASSERT_TRUE(writeQueue(kQueue, u"Follow Me", u"10.0.0.1", 9100, u"", u"", 0, u"", u"", u"Office Laser", false, 1));
  ASSERT_TRUE(writeFollowPrintListEntry(HKEY_LOCAL_MACHINE, kQueue, printer("m-1", u"10.0.0.8"), 50, 0));
  {
    velmora::client::ClientRedundancyList list;
    list.add(kQueue, printer("u-1", u"10.0.0.5"), 100);
    list.add(kQueue, printer("u-2", u"10.0.0.6"), 200);
    list.write();
    // The higher stamp comes first: u-2 with 200 precedes u-1 with 100, although it was added
    // later.
    EXPECT_EQ(storedIds(HKEY_CURRENT_USER), (std::vector<std::string>{"u-2", "u-1"}));

    const auto mine = list.findPrinter("u-1");
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->printerIp, u"10.0.0.5");
    EXPECT_EQ(mine->printerLPRPort, "lp");
    EXPECT_EQ(mine->printerNetPort, 515);
    const auto machines = list.findPrinter("m-1");
    ASSERT_TRUE(machines);
    EXPECT_EQ(machines->printerName, u"Printer m-1");
    EXPECT_FALSE(list.findPrinter("U-1"));  // ids compare exactly
    EXPECT_FALSE(list.findPrinter("elsewhere"));
  }
  // Checked after the list is destroyed, so a write from its destructor would show too.
  EXPECT_EQ(storedIds(HKEY_LOCAL_MACHINE), std::vector<std::string>{"m-1"});
  // A new list of the next session finds the user's printers again.
  velmora::client::ClientRedundancyList again;
  // Three are the user's u-1 and u-2 plus the machine's m-1.
  EXPECT_EQ(again.printersForQueue(kQueue).size(), 3u);
}

}  // namespace
