/*
 * Checks the free functions that classify port names, read and change one printer's settings, and
 * pick printers by kind. The name checks need no spooler and run as plain tests, while the rest
 * use a fixture built on SpoolerTest and add their own printers first. Failures are expected as
 * false or an empty string rather than as exceptions. The last test joins the printers with stored
 * queue records, which is what separates own printers from foreign ones.
 */
#include "common/printer_helpers.h"

#include <gtest/gtest.h>
#include <platform/broadcast_journal.h>

#include <set>

#include "common/printer_inventory.h"
#include "common/queue_records.h"
#include "config_test_support.h"
#include "printer_test_support.h"

namespace {

TEST(PortNames, LocalPrefixesAreCapitalsOnly) {
  // The prefix decides, not the whole name: "USB001" and "DOT4_001" count as local, but "LP" is
  // too short to match and "lpt1:" fails on case.
  const std::pair<std::u16string, bool> cases[] = {
      {u"LPT1:", true}, {u"USB001", true}, {u"COM3:", true}, {u"DOT4_001", true}, {u"lpt1:", false},
      {u"Usb001", false}, {u"IP_10.0.0.1", false}, {u"LP", false}, {u"", false},
  };
  for (const auto& [port, local] : cases)
    EXPECT_EQ(isLocalPortName(port), local) << std::string(port.begin(), port.end());
}

TEST(PortNames, MonitorFileNamesWithoutRegardToCase) {
  EXPECT_TRUE(isStandardTcpMonitorName(u"tcpmon.dll"));
  EXPECT_TRUE(isStandardTcpMonitorName(u"TCPMON.DLL"));
  // The whole file name is compared. "hptcpmon.dll" ends in "tcpmon.dll", so a suffix match would
  // mix up the two monitors.
  EXPECT_FALSE(isStandardTcpMonitorName(u"hptcpmon.dll"));
  EXPECT_TRUE(isHpTcpMonitorName(u"HpTcpMon.dll"));
  EXPECT_FALSE(isHpTcpMonitorName(u"tcpmon.dll"));
}

// Runs without the SpoolerTest fixture. The port lookup gives an empty name here, so callers
// cannot tell an unreachable spooler from an unknown printer by that result alone.
TEST(PrinterHelpersWithoutSpooler, NothingOpens) {
  EXPECT_FALSE(canOpenPrintServer());
  EXPECT_FALSE(canOpenPrinter(u"Any"));
  EXPECT_EQ(getPrinterPortName(u"Any"), u"");
}

class PrinterHelpers : public printertest::SpoolerTest {};

TEST_F(PrinterHelpers, FieldsAndPort) {
  printertest::PrinterSetup setup;
  setup.name = u"Fields";
  setup.location = u"Room 5";
  setup.comment = u"Duplex unit";
  printertest::addPrinter(setup);
  EXPECT_TRUE(canOpenPrintServer());
  EXPECT_EQ(getPrinterLocation(u"Fields"), u"Room 5");
  EXPECT_EQ(getPrinterComment(u"Fields"), u"Duplex unit");
  // The setup above names no driver, so this is the default that PrinterSetup supplies.
  EXPECT_EQ(getPrinterDriverName(u"Fields"), u"Office Laser");
  EXPECT_TRUE(printerHasDriver(u"Fields", u"Office Laser"));
  // Driver names are compared with regard to case, unlike the monitor file names above.
  EXPECT_FALSE(printerHasDriver(u"Fields", u"office laser"));
  EXPECT_EQ(getPrinterPortName(u""), u"");

  EXPECT_TRUE(setPrinterPort(u"Fields", u"LPT2:"));
  EXPECT_EQ(getPrinterPortName(u"Fields"), u"LPT2:");
  EXPECT_FALSE(setPrinterPort(u"Fields", std::u16string(500, u'P')));  // does not fit the 500-character buffer
  // 499 characters and the terminating NUL fill the 500-character buffer exactly; one more
  // character is refused above.
  EXPECT_TRUE(setPrinterPort(u"Fields", std::u16string(499, u'P')));
  EXPECT_FALSE(setPrinterPort(u"No such printer", u"LPT2:"));
  EXPECT_EQ(getPrinterLocation(u"No such printer"), u"");
}

TEST_F(PrinterHelpers, DefaultPrinter) {
  printertest::addPrinter(u"Default one");
  // The journal may already hold broadcasts, so the test counts from here: a failed change must
  // add none and a successful one exactly one.
  const size_t before = platform::readBroadcastJournal().size();
  EXPECT_FALSE(setDefaultPrinterName(u"No such printer"));
  EXPECT_EQ(platform::readBroadcastJournal().size(), before);
  ASSERT_TRUE(setDefaultPrinterName(u"Default one"));
  EXPECT_EQ(getDefaultPrinterName(), u"Default one");
  const auto broadcasts = platform::readBroadcastJournal();
  ASSERT_EQ(broadcasts.size(), before + 1);
  EXPECT_EQ(broadcasts.back().message, static_cast<uint32_t>(WM_WININICHANGE));
  EXPECT_FALSE(broadcasts.back().hasText);
}

TEST_F(PrinterHelpers, PrinterListSelectsByKind) {
  configtest::createKey(HKEY_LOCAL_MACHINE, config_keys::kRoot);
  printertest::addPrinter(u"Foreign network", u"IP_10.0.0.9");
  printertest::addPrinter(u"Foreign local", u"LPT1:");
  printertest::addPrinter(u"Own shared", u"IP_10.0.0.8");
  printertest::addPrinter(u"Own local", u"USB001");
  ASSERT_TRUE(writeQueue(u"q-shared", u"Own shared", u"10.0.0.8", 9100, u"", u"", 0, u"", u"", u"m", false, 0));
  ASSERT_TRUE(writeQueue(u"q-local", u"Own local", u"10.0.0.7", 9100, u"", u"", 0, u"", u"", u"m", true, 0));

  using Names = std::set<std::u16string>;
  struct Case {
    BYTE foreign, foreignNetwork, foreignLocal, own, ownShared, ownLocal;
    Names expected;
  };
  // A printer is listed when both its group flag and its kind flag are set. In {0, 1, 1, 1, 1, 0}
  // the foreign kinds add nothing because foreign is 0, which leaves only the own shared printer.
  const Case cases[] = {
      {1, 1, 1, 1, 1, 1, {u"Foreign network", u"Foreign local", u"Own shared", u"Own local"}},
      {1, 0, 0, 0, 1, 1, {}},  // foreign without a kind takes no foreign printer
      {1, 1, 0, 0, 0, 0, {u"Foreign network"}},
      {1, 0, 1, 0, 0, 0, {u"Foreign local"}},
      {0, 1, 1, 1, 1, 0, {u"Own shared"}},
      {0, 0, 0, 1, 0, 1, {u"Own local"}},
      {0, 1, 1, 0, 1, 1, {}},
  };
  // One list serves all cases, so fill has to replace what it held: the first case leaves four
  // printers and the second must end with none.
  PrinterList list;
  for (const auto& c : cases) {
    const size_t count = list.fill(PRINTER_ENUM_LOCAL, c.foreign, c.foreignNetwork, c.foreignLocal, c.own, c.ownShared,
                                   c.ownLocal);
    // A set, so the order in which printers are enumerated does not matter.
    Names names;
    for (size_t i = 0; i < list.size(); ++i) names.insert(list[i].getPrinterName());
    EXPECT_EQ(count, list.size());
    EXPECT_EQ(names, c.expected) << int(c.foreign) << int(c.foreignNetwork) << int(c.foreignLocal) << int(c.own)
                                 << int(c.ownShared) << int(c.ownLocal);
  }
  list.clear();
  EXPECT_EQ(list.size(), 0u);
}

}  // namespace
