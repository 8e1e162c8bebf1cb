/*
 * Exercises the steps that give a queue's printer its port, driver files and rights, against a
 * spooler and the registry. Port creation hands the chosen name back through a reference argument,
 * and the tests then read the port's settings to see what was really written. Locking down and
 * restoring work as a pair joined by the queue id: the first replaces owner, rights and
 * attributes, the second brings the earlier ones back. Each test starts from an emptied
 * configuration root, and those that need the product's own port monitor register it before the
 * rest of the set-up.
 */
#include "client/huxservice/queue_ports.h"

#include <gtest/gtest.h>
#include <sddl.h>
#include <tcpxcv.h>
#include <winspool.h>

#include <filesystem>
#include <fstream>

#include "client/huxservice/printer_objects.h"
#include "client/huxservice/tests/printer_state_support.h"
#include "client/huxservice/tests/tcp_port_support.h"
#include "common/cabinet.h"
#include "common/config_keys.h"
#include "common/config_store.h"
#include "common/opened_printer.h"
#include "common/queue_records.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "common/tests/config_test_support.h"
#include "common/tests/printer_test_support.h"
#include "platform/paths.h"
#include "support/platform_process.h"

namespace {

using printerstate::canonicalDacl;
using printerstate::daclOf;
using tcpporttest::configOf;

// The registry key, below HKEY_LOCAL_MACHINE, that holds the values of one port of the own
// monitor. Tests look here directly to see whether a port was recorded, whatever name the creating
// call returned.
std::u16string ownPortKey(const std::u16string& port) {
  return std::u16string(config_keys::kPortMonitor) + u"\\Ports\\" + port;
}

// A spooler test whose configuration root is deleted and created again before each test, so queue
// records and package names from one test cannot reach the next.
class QueuePorts : public printertest::SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    ASSERT_TRUE(regDeleteTree(HKEY_LOCAL_MACHINE, config_keys::kRoot));
    configtest::createKey(HKEY_LOCAL_MACHINE, config_keys::kRoot);
  }
};

// The name asked for is the printer's. What happens to an existing port of that name depends on
// whether a printer uses it: an unused one is reconfigured in place, a used one is left alone and
// a suffix is added.
TEST_F(QueuePorts, StandardTcpPortIsNamedLikeThePrinterAndTakesOverAnUnusedOne) {
  std::u16string port = u"before";
  ASSERT_TRUE(createStandardTcpPort(u"Office 1", port, u"10.0.0.5", 515, u"q1", u"private", 3));
  EXPECT_EQ(port, u"Office 1");
  auto config = configOf(u"Office 1");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->dwProtocol, static_cast<DWORD>(PROTOCOL_LPR_TYPE));
  EXPECT_EQ(std::u16string(config->sztQueue), u"q1");
  // SNMP stays off although a community and a device index were passed; the index 3 is stored all
  // the same.
  EXPECT_EQ(config->dwSNMPEnabled, 0u);
  EXPECT_EQ(config->dwSNMPDevIndex, 3u);

  // No printer uses the port yet: it is reconfigured and used again.
  ASSERT_TRUE(createStandardTcpPort(u"Office 1", port, u"10.0.0.6", 9100, u"", u"public", 1));
  EXPECT_EQ(port, u"Office 1");
  config = configOf(u"Office 1");
  EXPECT_EQ(std::u16string(config->sztHostAddress), u"10.0.0.6");
  EXPECT_EQ(config->dwProtocol, static_cast<DWORD>(PROTOCOL_RAWTCP_TYPE));

  // Once a printer uses it, the next free name is taken.
  printertest::addPrinter(u"Office 1", u"Office 1");
  ASSERT_TRUE(createStandardTcpPort(u"Office 1", port, u"10.0.0.7", 9100, u"", u"public", 1));
  EXPECT_EQ(port, u"Office 1_1");
  // The port in use must keep 10.0.0.6. Had the third call reconfigured it, the existing printer
  // would now send its jobs to 10.0.0.7.
  EXPECT_EQ(std::u16string(configOf(u"Office 1")->sztHostAddress), u"10.0.0.6");

  // A name too long for the port record fails every attempt and leaves the
  // caller's value.
  port = u"kept";
  EXPECT_FALSE(createStandardTcpPort(std::u16string(70, u'p'), port, u"10.0.0.8", 9100, u"", u"public", 1));
  EXPECT_EQ(port, u"kept");
}

// This fixture registers no own monitor, so the call falls back to the shared port name and must
// leave no key behind for the queue id.
TEST_F(QueuePorts, WithoutTheOwnMonitorThePrinterGetsTheSharedPort) {
  std::u16string port;
  createOwnMonitorPort(port, "0f3a2b1c-1111-2222-3333-444455556666", u"");
  EXPECT_EQ(port, u"Velmora");
  EXPECT_FALSE(configtest::keyExists(HKEY_LOCAL_MACHINE, ownPortKey(u"0f3a2b1c-1111-2222-3333-444455556666")));
  // A queue id that is no plain name never becomes a key.
  createOwnMonitorPort(port, "..\\..\\Run", u"");
  EXPECT_EQ(port, u"Velmora");
}

class OwnMonitorPorts : public QueuePorts {
 protected:
  // Registration comes before the base set-up, so the monitor is already known when the spooler
  // test's own set-up runs. That set-up also empties the configuration root, so nothing the
  // registration needs may live there.
  void SetUp() override {
    printerstate::registerOwnMonitor(VELMORAPORT_FILE);
    QueuePorts::SetUp();
  }
};

// Unlike a standard TCP/IP port, a repeated name gets no suffix: the port belongs to the queue id,
// so the second call returns the same name and updates its address. Without an address the port
// gets 127.0.0.1.
TEST_F(OwnMonitorPorts, APortNamedWithTheQueueIdGetsItsValues) {
  std::u16string port;
  createOwnMonitorPort(port, "0f3a2b1c-1111-2222-3333-444455556666", u"");
  EXPECT_EQ(port, u"0f3a2b1c-1111-2222-3333-444455556666");
  const auto key = ownPortKey(port);
  EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, key, u"IPAddress"), u"127.0.0.1");
  EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, key, u"SNMP Community"), u"public");
  EXPECT_EQ(regGetDword(HKEY_LOCAL_MACHINE, key, u"Version"), 1u);

  createOwnMonitorPort(port, "0f3a2b1c-1111-2222-3333-444455556666", u"10.1.2.3");  // known already: written again
  EXPECT_EQ(port, u"0f3a2b1c-1111-2222-3333-444455556666");
  EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, key, u"IPAddress"), u"10.1.2.3");
}

// The archive is looked up by package id in the configuration, so unpacking depends on
// setDriverPackageFileName having been called. The returned folder ends in a backslash, and paths
// inside the archive, such as sub\model.inf, are kept below it.
TEST_F(QueuePorts, DriverPackageUnpacksIntoItsOwnFolder) {
  const std::u16string drivers = u"C:\\Drivers";
  std::filesystem::create_directories(*platform::hostPath(drivers));
  std::u16string folder;
  EXPECT_FALSE(unpackDriverPackage(drivers, u"pkg1", folder));  // no archive recorded
  EXPECT_FALSE(std::filesystem::exists(*platform::hostPath(drivers + u"\\pkg1")));

  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before createCabinet reads it.
  std::ofstream(*platform::hostPath(u"C:\\model.inf")) << "[Version]\n";
  ASSERT_TRUE(createCabinet("C:\\model.inf", "sub\\model.inf", "C:\\pkg1.cab"));
  ASSERT_TRUE(setDriverPackageFileName(u"pkg1", u"C:\\pkg1.cab"));
  for (int run = 0; run < 2; ++run) {  // the second run reuses the folder
    ASSERT_TRUE(unpackDriverPackage(drivers, u"pkg1", folder));
    EXPECT_EQ(folder, u"C:\\Drivers\\pkg1\\");
    EXPECT_TRUE(std::filesystem::exists(*platform::hostPath(u"C:\\Drivers\\pkg1\\sub\\model.inf")));
  }
  // A valid archive is recorded for this id on purpose: the failure must come from the id, which
  // as a folder name would lead out of the driver directory, and not from a missing record.
  ASSERT_TRUE(setDriverPackageFileName(u"..", u"C:\\pkg1.cab"));
  EXPECT_FALSE(unpackDriverPackage(drivers, u"..", folder));
}

// The version is passed in as numbers, so one machine can check the rights chosen for several
// Windows versions. The app container entry, AC in the rights string, is expected from 6.2 on and
// must be absent for 6.1.
TEST_F(QueuePorts, LockDownFollowsTheWindowsVersionAndIsRestored) {
  // The service's locks live as long as the process.
  static client::ServiceLock lock;
  // A static initializer runs once per process, so the lock is not created a second time if the
  // test is repeated in the same run.
  static const bool created = lock.create();
  ASSERT_TRUE(created);
  struct Case {
    DWORD major, minor;
    bool appContainers;
  } cases[] = {{10, 0, true}, {6, 2, true}, {6, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.major * 10 + c.minor);
    printertest::addPrinter(u"Hooked");
    // The record ties q-h to the printer. Restoring is given the queue id alone and has to find
    // the printer through it.
    ASSERT_TRUE(writeQueue(u"q-h", u"Hooked", u"10.0.0.1", 9100, u"", u"", 0, u"", u"", u"m", false, 0));
    // Owner and attributes are set to values that differ from the locked-down ones; otherwise a
    // lock-down or a restore that did nothing would pass unnoticed.
    ASSERT_TRUE(setPrinterOwner(u"Hooked", SE_PRINTER, u"Administrators", u"BUILTIN"));
    ASSERT_TRUE(setPrinterAttributes(u"Hooked", PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_DIRECT |
                                                    PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS));
    const auto daclBefore = daclOf(u"Hooked");

    securePrinter(u"Hooked", u"q-h", lock, c.major, c.minor);
    // The expected rights are put into the canonical form before comparing, so a different
    // spelling of the same list does not count as a difference.
    EXPECT_EQ(daclOf(u"Hooked"), canonicalDacl(lockedDownPrinterDacl(c.major, c.minor)));
    EXPECT_EQ(daclOf(u"Hooked").find(u";AC)") != std::u16string::npos, c.appContainers);
    std::u16string account, domain;
    ASSERT_TRUE(getPrinterOwner(account, domain, u"Hooked", SE_PRINTER));
    EXPECT_EQ(account, u"SYSTEM");
    DWORD attributes = 0;
    ASSERT_TRUE(getPrinterAttributes(u"Hooked", attributes));
    // Equality on the whole value shows that direct printing and keeping printed jobs were
    // cleared, not merely that queuing was added.
    EXPECT_EQ(attributes, static_cast<DWORD>(PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_QUEUED));

    EXPECT_TRUE(restorePrinterRights(u"q-h"));
    EXPECT_EQ(daclOf(u"Hooked"), daclBefore);
    ASSERT_TRUE(getPrinterOwner(account, domain, u"Hooked", SE_PRINTER));
    EXPECT_EQ(account, u"Administrators");
    ASSERT_TRUE(getPrinterAttributes(u"Hooked", attributes));
    EXPECT_EQ(attributes, static_cast<DWORD>(PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_DIRECT |
                                             PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS));
    // The next case adds a printer of the same name, so this one has to be gone first.
    ASSERT_TRUE(deletePrinterByName(u"Hooked"));
  }
}

// securePrinter never ran for this queue, so no earlier rights are on record. The call returns
// false to say so, yet still changes the printer: owner, attributes and rights all get defaults.
TEST_F(QueuePorts, RestoreWithoutSavedRightsFallsBackToSafeDefaults) {
  printertest::addPrinter(u"Bare");
  ASSERT_TRUE(writeQueue(u"q-b", u"Bare", u"10.0.0.1", 9100, u"", u"", 0, u"", u"", u"m", false, 0));
  // Together with the queued attribute set next, this gives the printer the owner and attributes a
  // lock-down leaves, so the fallback has something to undo.
  ASSERT_TRUE(setPrinterOwner(u"Bare", SE_PRINTER, u"SYSTEM", u"NT AUTHORITY"));
  ASSERT_TRUE(setPrinterAttributes(u"Bare", PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_QUEUED));
  ASSERT_TRUE(setPrinterDacl(u"Bare", u""));

  EXPECT_FALSE(restorePrinterRights(u"q-b"));
  std::u16string account, domain;
  ASSERT_TRUE(getPrinterOwner(account, domain, u"Bare", SE_PRINTER));
  EXPECT_EQ(domain + u"\\" + account, u"BUILTIN\\Administrators");
  DWORD attributes = 0;
  ASSERT_TRUE(getPrinterAttributes(u"Bare", attributes));
  EXPECT_EQ(attributes, static_cast<DWORD>(PRINTER_ATTRIBUTE_LOCAL));
  EXPECT_NE(daclOf(u"Bare").find(u";;;BA)"), std::u16string::npos);  // the local printer rights
}

}  // namespace

namespace {

// The port the spooler reports for a printer, or an empty text if it cannot be opened or read.
// pPortName points into info, so it is copied into the returned string before the buffer is
// released.
std::u16string portOf(const std::u16string& printerName) {
  OpenedPrinter printer(printerName);
  const std::vector<BYTE> info = printer ? readPrinterInfo(printer.get(), 2) : std::vector<BYTE>{};
  return info.empty() ? u"" : reinterpret_cast<const PRINTER_INFO_2W*>(info.data())->pPortName;
}

// Two queues that differ in the hooked flag, the last but one argument of writeQueue, and both
// start on FILE:. createQueueNamedPorts takes no arguments and works from the recorded queues, so
// the records must be written before it is called.
TEST_F(OwnMonitorPorts, AtTheFirstStartEachSharedQueuesPrinterMovesToAPortNamedWithItsQueue) {
  const std::u16string shared = u"5d1e2f3a-aaaa-4bbb-8ccc-000000000001", hooked = u"5d1e2f3a-aaaa-4bbb-8ccc-000000000002";
  printertest::addPrinter(u"Shared Queue", u"FILE:");
  printertest::addPrinter(u"Hooked Printer", u"FILE:");
  ASSERT_TRUE(writeQueue(shared, u"Shared Queue", u"", 0, u"", u"", 0, u"main", u"", u"Office Laser", false, 0));
  ASSERT_TRUE(writeQueue(hooked, u"Hooked Printer", u"", 0, u"", u"", 0, u"main", u"", u"Office Laser", true, 0));
  createQueueNamedPorts();
  EXPECT_EQ(portOf(u"Shared Queue"), shared);
  EXPECT_TRUE(configtest::keyExists(HKEY_LOCAL_MACHINE, ownPortKey(shared)));
  EXPECT_EQ(portOf(u"Hooked Printer"), u"FILE:");  // a hooked printer keeps its own port
  EXPECT_FALSE(configtest::keyExists(HKEY_LOCAL_MACHINE, ownPortKey(hooked)));
}

}  // namespace
