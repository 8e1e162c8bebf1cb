/*
 * Checks CPrinterInventory, which gathers what the spooler knows about one printer: its own
 * fields, driver files, port settings, jobs and default capabilities. Port settings are reached by
 * different routes, and the tests cover a port read through the Standard TCP/IP monitor, ports
 * understood from their names alone, and another monitor whose settings lie in the registry. Each
 * test first brings the spooler into the wanted state and then builds the record. Jobs need
 * readJobs before nextJob, which walks the list until it returns false.
 */
#include "common/printer_inventory.h"

#include <gtest/gtest.h>
#include <platform/paths.h>
#include <tcpxcv.h>
#include <winspool.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/devmode_helpers.h"
#include "common/printer_helpers.h"
#include "common/string_helpers.h"
#include "config_test_support.h"
#include "printer_test_support.h"

namespace {

// Copies the text with its NUL into a fixed array. Nothing is cut to size, so text.size() + 1 must
// not exceed N.
template <size_t N>
void put(WCHAR (&field)[N], const std::u16string& text) {
  std::memcpy(field, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
}

// A Standard TCP/IP port, added through its monitor as the port wizard does.
DWORD addTcpPort(const PORT_DATA_1& data) {
  // A name of the form ",XcvMonitor <monitor>" opens the port monitor itself instead of a printer.
  // Adding a port through that handle needs SERVER_ACCESS_ADMINISTER.
  std::u16string name = u",XcvMonitor Standard TCP/IP Port";
  PRINTER_DEFAULTSW admin{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
  HANDLE xcv = nullptr;
  if (!OpenPrinterW(name.data(), &xcv, &admin)) return GetLastError();
  // Failure can arrive in two ways. If XcvDataW returns FALSE the call itself failed and
  // GetLastError has the reason; if it returns TRUE, status carries the monitor's own result, with
  // ERROR_SUCCESS for an added port.
  DWORD needed = 0, status = 0;
  // XcvDataW takes its input through a non-const pointer, so it gets a copy and the caller's data
  // stays const.
  PORT_DATA_1 copy = data;
  if (!XcvDataW(xcv, u"AddPort", reinterpret_cast<PBYTE>(&copy), sizeof copy, nullptr, 0, &needed, &status))
    status = GetLastError();
  ClosePrinter(xcv);
  return status;
}

// Describes an LPR port with a different, recognisable value in each setting, so that a getter
// reading the wrong member shows up. Members not assigned here stay zero.
PORT_DATA_1 lprPortData(const std::u16string& name) {
  PORT_DATA_1 data{};
  put(data.sztPortName, name);
  data.dwVersion = 1;
  data.dwProtocol = PROTOCOL_LPR_TYPE;
  // cbSize and dwVersion tell the monitor which structure it receives, here PORT_DATA_1 in version
  // 1.
  data.cbSize = sizeof data;
  put(data.sztHostAddress, u"127.0.0.1");
  put(data.sztQueue, u"lpq");
  put(data.sztSNMPCommunity, u"site");
  data.dwPortNumber = 515;
  data.dwSNMPEnabled = 1;
  data.dwSNMPDevIndex = 3;
  return data;
}

class PrinterInventory : public printertest::SpoolerTest {};

TEST_F(PrinterInventory, ATcpIpPortIsReadThroughItsMonitor) {
  ASSERT_EQ(addTcpPort(lprPortData(u"IP_10.1.1.1")), static_cast<DWORD>(ERROR_SUCCESS));
  printertest::addPrinter(u"Tcp printer", u"IP_10.1.1.1");
  const CPrinterInventory record(u"Tcp printer");
  EXPECT_EQ(record.getPortName(), u"IP_10.1.1.1");
  // The monitor is compared through the helper because its file name may come back in either case.
  EXPECT_TRUE(isStandardTcpMonitorName(record.getPortMonitor()));
  EXPECT_EQ(record.getHostName(), u"127.0.0.1");
  EXPECT_EQ(record.getLprQueueName(), u"lpq");
  EXPECT_EQ(record.getPortNumber(), 515);
  EXPECT_EQ(record.getSnmpCommunity(), u"site");
  EXPECT_EQ(record.getSnmpIndex(), 3);
  // The same question asked twice, once by port name and once by printer name, where the port has
  // to be looked up first.
  EXPECT_TRUE(isStandardTcpPort(u"IP_10.1.1.1"));
  EXPECT_TRUE(printerUsesStandardTcpPort(u"Tcp printer"));
}

TEST_F(PrinterInventory, PortsNoMonitorListsAreReadFromTheirNames) {
  struct Case {
    std::u16string port;
    std::u16string monitor, host, queue;
    int portNumber;
  };
  // The last colon separates host from queue, so "a:b:c" gives host "a:b" and queue "c". A name
  // read this way is taken for an LPR port and gets that protocol's port number, 515.
  const Case cases[] = {
      {u"printsrv:raw1", u"LPR Port", u"printsrv", u"raw1", 515},
      {u"a:b:c", u"LPR Port", u"a:b", u"c", 515},
      {u"Httpsrv:q", u"LPR Port", u"Httpsrv", u"q", 515},  // only "http" and "HTTP" are URLs
      {u"LPT9:", u"", u"", u"", 0},                         // the colon is last; the monitor query fails
      {u"httpsrv:q", u"", u"", u"", 0},
      {u"HTTPsrv:q", u"", u"", u"", 0},
      {u"plainname", u"", u"", u"", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each case its own printer, "Named port a", "Named port b" and so on, so
    // that no case meets the port of an earlier one.
    const std::u16string printer = u"Named port " + std::u16string(1, static_cast<char16_t>(u'a' + n++));
    printertest::addPrinter(printer, c.port);
    const CPrinterInventory record(printer);
    SCOPED_TRACE(std::string(c.port.begin(), c.port.end()));
    EXPECT_EQ(record.getPortMonitor(), c.monitor);
    EXPECT_EQ(record.getHostName(), c.host);
    EXPECT_EQ(record.getLprQueueName(), c.queue);
    EXPECT_EQ(record.getPortNumber(), c.portNumber);
    EXPECT_EQ(record.getIpAddress(), u"");
    // Even the names reported as "LPR Port" do not count as Standard TCP/IP ports, since no such
    // monitor lists them.
    EXPECT_FALSE(isStandardTcpPort(c.port));
  }
}

TEST_F(PrinterInventory, AMissingPrinterThrows) {
  try {
    CPrinterInventory record(u"No such printer");
    // Reached only if the constructor returned; a missing printer must never produce a half-filled
    // record.
    FAIL() << "no exception";
  } catch (const PrinterNotFoundException& e) {
    EXPECT_EQ(e.message(), u"Error : Printer Not Found!");
    // Copying the exception has to keep its text, because exceptions may be copied while they are
    // thrown and caught.
    const PrinterNotFoundException copy = e;
    EXPECT_EQ(copy.message(), e.message());
  }
}

TEST_F(PrinterInventory, PrinterAndDriverFields) {
  const std::u16string folder = u"C:\\Windows\\System32\\spool\\drivers\\x64";
  // AddPrinterDriverExW expects the driver's files to be in the spooler's driver directory
  // already, so they are written there before the call. Their content plays no part in the checks.
  std::filesystem::create_directories(*platform::hostPath(folder));
  for (auto f : {"unidrv.dll", "model.gpd", "unidrvui.dll", "unidrv.hlp"})
    std::ofstream(*platform::hostPath(folder + u"\\" + utf8ToWide(f))) << "driver file";
  // The structure takes non-const string pointers, so the names live in writable locals that
  // outlast the call.
  std::u16string name = u"Inventory Model", driver = u"unidrv.dll", data = u"model.gpd", config = u"unidrvui.dll",
                 help = u"unidrv.hlp", type = u"RAW";
  DRIVER_INFO_3W info{};
  // The driver version, not the structure level; the level is the second argument of
  // AddPrinterDriverExW, which happens to be 3 too. pEnvironment stays null, which means the
  // environment of the caller.
  info.cVersion = 3;
  info.pName = name.data();
  info.pDriverPath = driver.data();
  info.pDataFile = data.data();
  info.pConfigFile = config.data();
  info.pHelpFile = help.data();
  info.pDefaultDataType = type.data();
  ASSERT_TRUE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&info), APD_COPY_NEW_FILES)) << GetLastError();
  printertest::PrinterSetup setup;
  setup.name = u"Inventoried";
  setup.driver = u"Inventory Model";
  setup.shareName = u"inv";
  setup.location = u"Floor 2";
  setup.comment = u"Near the lifts";
  printertest::addPrinter(setup);

  const CPrinterInventory record(u"Inventoried");
  EXPECT_EQ(record.getPrinterName(), u"Inventoried");
  EXPECT_EQ(record.getDriverName(), u"Inventory Model");
  EXPECT_EQ(record.getShareName(), u"inv");
  EXPECT_EQ(record.getLocation(), u"Floor 2");
  EXPECT_EQ(record.getComment(), u"Near the lifts");
  EXPECT_EQ(record.getPrintProcessor(), u"WinPrint");
  EXPECT_EQ(record.getEnvironment(), u"Windows x64");
  // Only the file name is searched for, because the driver was registered with bare names and the
  // spooler reports them with a folder of its choosing.
  EXPECT_NE(record.getDriverPath().find(u"unidrv.dll"), std::u16string::npos);
  EXPECT_NE(record.getDataFile().find(u"model.gpd"), std::u16string::npos);
  EXPECT_NE(record.getConfigFile().find(u"unidrvui.dll"), std::u16string::npos);
  EXPECT_NE(record.getHelpFile().find(u"unidrv.hlp"), std::u16string::npos);
  EXPECT_EQ(record.getDefaultDataType(), u"RAW");
  EXPECT_EQ(record.getJobCount(), 0);

  // A driver the spooler does not know leaves the driver fields empty.
  printertest::addPrinter(u"Unknown driver");
  // Unlike a missing printer, a missing driver does not throw: the record is still built.
  EXPECT_EQ(CPrinterInventory(u"Unknown driver").getDriverPath(), u"");
}

// Prints one document to a paused printer, so that it stays listed.
DWORD spoolHeldJob(const std::u16string& printerName, DEVMODEW* devMode, const char16_t* document) {
  std::u16string name = printerName;
  // The settings travel as the defaults of the handle, and the job started on that handle takes
  // them over. With a null devMode the handle brings none.
  PRINTER_DEFAULTSW defaults{nullptr, devMode, PRINTER_ACCESS_USE};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.data(), &printer, &defaults)) return 0;
  std::u16string doc = document ? document : u"";
  // A null document leaves the name out altogether, which is not the same as passing an empty
  // name.
  DOC_INFO_1W info{document ? doc.data() : nullptr, nullptr, nullptr};
  const DWORD id = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info));
  DWORD written = 0;
  char data[] = "page";
  WritePrinter(printer, data, 4, &written);
  EndDocPrinter(printer);
  ClosePrinter(printer);
  return id;
}

// Asks the spooler directly when it received the job, as an independent source for the date the
// record reports. The result is all zeros if the job cannot be read.
SYSTEMTIME submittedOf(const std::u16string& printerName, DWORD id) {
  std::u16string name = printerName;
  HANDLE printer = nullptr;
  OpenPrinterW(name.data(), &printer, nullptr);
  DWORD needed = 0;
  // This call only fetches the size: with no buffer it fails and sets needed. The second call
  // fills the structure together with the strings behind it.
  GetJobW(printer, id, 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed ? needed : 1);
  SYSTEMTIME time{};
  if (GetJobW(printer, id, 2, buffer.data(), needed, &needed))
    time = reinterpret_cast<const JOB_INFO_2W*>(buffer.data())->Submitted;
  ClosePrinter(printer);
  return time;
}

TEST_F(PrinterInventory, JobsWithAndWithoutSettings) {
  const std::u16string printer = u"Job list";
  printertest::addPrinter(printer);
  {
    std::u16string name = printer;
    HANDLE handle = nullptr;
    // Pausing a printer is an administrative command, so the handle needs more than
    // PRINTER_ACCESS_USE.
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(name.data(), &handle, &all));
    ASSERT_TRUE(SetPrinterW(handle, 0, nullptr, PRINTER_CONTROL_PAUSE));
    ClosePrinter(handle);
  }
  // Called first without a buffer to learn the size, which covers the driver's private data as
  // well as DEVMODEW, and then again to fill it.
  DWORD size = 0;
  getPrinterDevmode(printer, nullptr, &size);
  std::vector<BYTE> settings(size);
  ASSERT_TRUE(getPrinterDevmode(printer, settings.data(), &size));
  auto* devMode = reinterpret_cast<DEVMODEW*>(settings.data());
  devMode->dmDuplex = DMDUP_VERTICAL;
  devMode->dmPaperSize = 8;
  devMode->dmColor = DMCOLOR_MONOCHROME;
  const DWORD withSettings = spoolHeldJob(printer, devMode, u"Report");
  const DWORD bare = spoolHeldJob(printer, nullptr, nullptr);  // no DEVMODE on printer or handle, no name
  ASSERT_NE(withSettings, 0u);
  ASSERT_NE(bare, 0u);

  // Built after both jobs are spooled, so that its job count includes them.
  CPrinterInventory record(printer);
  EXPECT_EQ(record.getJobCount(), 2);
  ASSERT_TRUE(record.readJobs());
  InventoryJob job;
  ASSERT_TRUE(record.nextJob(job));
  EXPECT_EQ(job.id, withSettings);
  EXPECT_EQ(job.document, u"Report");
  EXPECT_FALSE(job.userName.empty());
  EXPECT_EQ(job.paperSize, 8);
  EXPECT_EQ(job.duplex, u"Vertical");
  // The job's colour is a single character whose code is the dmColor value, here U+0001, whereas
  // getDeviceCapabilities reports words such as "B/W".
  EXPECT_EQ(job.color, std::u16string(1, char16_t{DMCOLOR_MONOCHROME}));
  const SYSTEMTIME submitted = submittedOf(printer, withSettings);
  // Day, month and year are joined without leading zeros, so 5 March 2026 would read "5/3/2026".
  // The fields are used exactly as the spooler gave them.
  EXPECT_EQ(job.submitted, utf8ToWide(std::to_string(submitted.wDay) + "/" + std::to_string(submitted.wMonth) +
                                             "/" + std::to_string(submitted.wYear)));
  // The same InventoryJob is passed again, so the empty values below also show that nothing
  // remains of the first job.
  ASSERT_TRUE(record.nextJob(job));
  EXPECT_EQ(job.id, bare);
  EXPECT_EQ(job.document, u"");
  EXPECT_EQ(job.paperSize, 0);
  // Without a DEVMODE the duplex text is the same as for a printer whose duplex is off, so it does
  // not prove that the job had settings.
  EXPECT_EQ(job.duplex, u"Supported but turned off");
  EXPECT_EQ(job.color, u"");
  EXPECT_FALSE(record.nextJob(job));
  EXPECT_FALSE(record.nextJob(job));  // and stays at the end
}

TEST_F(PrinterInventory, CapabilitiesFromTheDefaultSettings) {
  const std::u16string printer = u"Capabilities";
  printertest::addPrinter(printer);
  DeviceCapabilities caps;
  ASSERT_TRUE(CPrinterInventory(printer).getDeviceCapabilities(caps));
  EXPECT_EQ(caps.color, u"Color");
  EXPECT_EQ(caps.orientation, u"Potrait");
  EXPECT_EQ(caps.duplex, u"Supported but turned off");
  EXPECT_EQ(caps.collate, u"Suppoted but turned off");
  EXPECT_EQ(caps.copies, 1);
  EXPECT_EQ(caps.paperSize, DMPAPER_A4);

  DWORD size = 0;
  getPrinterDevmode(printer, nullptr, &size);
  std::vector<BYTE> settings(size);
  ASSERT_TRUE(getPrinterDevmode(printer, settings.data(), &size));
  auto* devMode = reinterpret_cast<DEVMODEW*>(settings.data());
  // dmFields says which members are valid. DM_PAPERSIZE is left out, which is why the paper size
  // is not checked in the second round.
  devMode->dmFields = DM_ORIENTATION | DM_DUPLEX | DM_COLLATE | DM_COLOR | DM_COPIES;
  devMode->dmOrientation = DMORIENT_LANDSCAPE;
  devMode->dmDuplex = DMDUP_HORIZONTAL;
  devMode->dmCollate = DMCOLLATE_TRUE;
  devMode->dmColor = DMCOLOR_MONOCHROME;
  devMode->dmCopies = 2;
  ASSERT_TRUE(setPrinterDefaultDevmode(printer, devMode));
  // A new record is built to read the changed defaults, while caps is reused and has to be
  // overwritten.
  ASSERT_TRUE(CPrinterInventory(printer).getDeviceCapabilities(caps));
  EXPECT_EQ(caps.color, u"B/W");
  EXPECT_EQ(caps.orientation, u"Landscape");
  EXPECT_EQ(caps.duplex, u"Horizontal");
  EXPECT_EQ(caps.collate, u"Yes");
  EXPECT_EQ(caps.copies, 2);
}

}  // namespace

namespace {

// Another maker's TCP/IP monitor: a monitor library that lists its ports
// under that monitor's file name, and the port settings in its key.
void registerHpMonitor(const std::u16string& port, DWORD portNumber) {
  // The key belongs to the monitor and is written again with equal values on a second call; the
  // port settings go to a subkey of their own, so several ports can be registered.
  const std::u16string key = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\HP Standard TCP/IP Port";
  configtest::setText(HKEY_LOCAL_MACHINE, key, u"Driver", platform::windowsPath(HP_MONITOR_FILE));
  configtest::setText(HKEY_LOCAL_MACHINE, key, u"Reported Name", u"HPTCPMON.DLL");
  const std::u16string portKey = key + u"\\Ports\\" + port;
  configtest::setText(HKEY_LOCAL_MACHINE, portKey, u"HostName", u"hp-printer");
  configtest::setText(HKEY_LOCAL_MACHINE, portKey, u"IPAddress", u"10.2.2.2");
  configtest::setDword(HKEY_LOCAL_MACHINE, portKey, u"PortNumber", portNumber);
  configtest::setText(HKEY_LOCAL_MACHINE, portKey, u"Queue", u"hpq");
  configtest::setText(HKEY_LOCAL_MACHINE, portKey, u"SNMP Community", u"hp-site");
  configtest::setDword(HKEY_LOCAL_MACHINE, portKey, u"SNMP Index", 2);
}

TEST(HpTcpPort, SettingsFromTheMonitorsKeyAndTheQueueOnlyOnLpr) {
  // Both ports are registered before the SpoolerProcess is created, so the monitor is known from
  // the moment the spooler runs. That order is why this test does not use the SpoolerTest fixture.
  registerHpMonitor(u"HP_lpr", 515);
  registerHpMonitor(u"HP_raw", 9100);
  testsupport::SpoolerProcess spooler;
  // Clears printers left by earlier tests before adding its own.
  printertest::deleteAllPrinters();
  printertest::addPrinter(u"Hp lpr", u"HP_lpr");
  printertest::addPrinter(u"Hp raw", u"HP_raw");
  const CPrinterInventory lpr(u"Hp lpr");
  EXPECT_EQ(lpr.getPortMonitor(), u"HPTCPMON.DLL");
  EXPECT_EQ(lpr.getHostName(), u"hp-printer");
  EXPECT_EQ(lpr.getIpAddress(), u"10.2.2.2");
  EXPECT_EQ(lpr.getPortNumber(), 515);
  EXPECT_EQ(lpr.getLprQueueName(), u"hpq");
  EXPECT_EQ(lpr.getSnmpCommunity(), u"hp-site");
  EXPECT_EQ(lpr.getSnmpIndex(), 2);
  const CPrinterInventory raw(u"Hp raw");
  EXPECT_EQ(raw.getPortNumber(), 9100);
  EXPECT_EQ(raw.getLprQueueName(), u"");  // not read for a raw port
  // The answer depends on which monitor owns the port, not on its protocol: a raw TCP/IP port of
  // another monitor is not a standard one.
  EXPECT_FALSE(isStandardTcpPort(u"HP_raw"));
}

}  // namespace
