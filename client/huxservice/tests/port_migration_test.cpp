/*
 * Moves printers from one kind of port to another with CPrinterMigrator and checks the printers,
 * the ports and the event log afterwards. A migration takes a source and a target, each a pair of
 * monitor and port type, and returns how many printers it moved. Printers take part through a
 * queue record, which also supplies the address and port number of the new port; a printer without
 * one stays put. The fixture empties the configuration root and notes the length of the event log,
 * so that a test reads just the reports written after that point.
 */
#include "client/huxservice/port_migration.h"

#include <gtest/gtest.h>
#include <winspool.h>

#include <filesystem>

#include "client/huxservice/tests/printer_state_support.h"
#include "client/huxservice/tests/tcp_port_support.h"
#include "common/config_keys.h"
#include "common/config_store.h"
#include "common/printer_helpers.h"
#include "common/product.h"
#include "common/queue_records.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "common/tests/config_test_support.h"
#include "common/tests/printer_test_support.h"
#include "platform/eventlog_reader.h"
#include "platform/paths.h"

namespace {

using client::CPrinterMigrator;
using client::makePortType;
using client::PortTypeSpec;
using printerstate::portExists;

// In the UUID port type the queue's id itself becomes the port name, so these are compared with
// port names below. They differ in the last letter alone.
constexpr char16_t kQueueA[] = u"0f3a2b1c-1111-2222-3333-44445555666a";
constexpr char16_t kQueueB[] = u"0f3a2b1c-1111-2222-3333-44445555666b";
// Every level is on, because the tests also look for plain information such as "Nothing to
// migrate".
constexpr unsigned kAllLevels = client::kLogInformation | client::kLogWarning | client::kLogError;

void addOwnPort(const std::u16string& name) {
  // The structure and AddPortExW take pointers to writable text, so the names are copied into
  // local strings first.
  std::u16string port = name, monitor = u"Velmora";
  PORT_INFO_1W info{port.data()};
  ASSERT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&info), monitor.data())) << GetLastError();
}

// The event-log messages of the service's source, from the index on.
std::vector<std::string> reportsFrom(size_t first) {
  std::vector<std::string> messages;
  const auto events = platform::readEventLog(product::kServiceEventSource);
  // The index must be the log's length taken before the run of interest. If nothing was added
  // since, the result is empty.
  for (size_t i = first; i < events.size(); ++i)
    for (const auto& text : events[i].strings) messages.push_back(wideToUtf8(text));
  return messages;
}

// Looks for part of a message, since one report can hold several lines.
bool anyContains(const std::vector<std::string>& messages, const std::string& text) {
  for (const auto& message : messages)
    if (message.find(text) != std::string::npos) return true;
  return false;
}

TEST(PortTypes, APortIsClassifiedByItsName) {
  // Both names matter: "Office_1" counts as a printer name port because its printer is "Office".
  // After "IP_" a uuid makes a UUID port, in capitals too, while an address there gives no type at
  // all.
  struct Case {
    const char16_t *port, *printer;
    int type;  // 0: none
  } cases[] = {
      {u"Office_1", u"Office", client::kPortTypePrinterName},
      {u"VelmoraOffice", u"VelmoraOffice", client::kPortTypePrinterName},  // the printer name wins
      {u"Velmora", u"Office", client::kPortTypeVelmora},
      {u"IP_0F3A2B1C-1111-2222-3333-444455556666", u"Office", client::kPortTypeUuid},
      {u"IP_10.0.0.1", u"Office", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(wideToUtf8(c.port));
    const auto port = makePortType(c.port, c.printer, u"Velmora");
    // No type comes back as null, which the table writes as 0.
    EXPECT_EQ(port ? port->getType().typeId : 0, c.type);
  }
  // The first pair is the port's own, the second the filter. "Any" accepts whatever stands in its
  // place, but both halves must match: in the next check the monitor differs, and an open port
  // type does not help.
  EXPECT_TRUE(CPrinterMigrator::matchesSource({client::kMonitorStandardTcp, client::kPortTypeUuid},
                                              {client::kMonitorAny, client::kPortTypeAny}));
  EXPECT_FALSE(CPrinterMigrator::matchesSource({client::kMonitorStandardTcp, client::kPortTypeUuid},
                                               {client::kMonitorOwn, client::kPortTypeAny}));
  // The text puts the port type first and the monitor in brackets, the reverse of the order in the
  // pair.
  EXPECT_EQ(CPrinterMigrator::describeMigration({client::kMonitorOwn, client::kPortTypeVelmora},
                                                {client::kMonitorStandardTcp, client::kPortTypePrinterName}),
            "Migrating from VELMORA:[VELMORA] >> PRINTER_NAME:[TCP/IP]\n");
}

class PortMigration : public printertest::SpoolerTest {
 protected:
  // A spooler loads its port monitors as it starts, so the monitor is registered before the base
  // class's setup runs.
  void SetUp() override {
    printerstate::registerOwnMonitor(VELMORAPORT_FILE);
    SpoolerTest::SetUp();
    ASSERT_TRUE(regDeleteTree(HKEY_LOCAL_MACHINE, config_keys::kRoot));
    configtest::createKey(HKEY_LOCAL_MACHINE, config_keys::kRoot);
    // Taken last, so that events from the setup itself are not read as reports of the migration.
    firstEvent_ = platform::readEventLog(product::kServiceEventSource).size();
  }
  void addQueuePrinter(const std::u16string& queue, const std::u16string& printer, const std::u16string& port) {
    printertest::addPrinter(printer, port);
    ASSERT_TRUE(writeQueue(queue, printer, u"127.0.0.1", 9100, u"", u"", 0, u"", u"", u"m", false, 0));
  }
  size_t firstEvent_ = 0;
};

TEST_F(PortMigration, PrintersMoveToUuidPortsAndTheSharedPortStays) {
  addOwnPort(u"VelmoraPrivate");
  addQueuePrinter(kQueueA, u"Queue A", u"Velmora");
  addQueuePrinter(kQueueB, u"Queue B", u"VelmoraPrivate");
  // Its port name fits the source just as "VelmoraPrivate" does, so the missing queue record is
  // what keeps this printer out.
  printertest::addPrinter(u"Not a queue", u"VelmoraOther");

  const PortTypeSpec source{client::kMonitorOwn, client::kPortTypeVelmora}, target{client::kMonitorOwn,
                                                                                   client::kPortTypeUuid};
  EXPECT_EQ(CPrinterMigrator(kAllLevels, false).Migrate(source, target), 2);
  EXPECT_EQ(getPrinterPortName(u"Queue A"), kQueueA);
  EXPECT_EQ(getPrinterPortName(u"Queue B"), kQueueB);
  EXPECT_EQ(getPrinterPortName(u"Not a queue"), u"VelmoraOther");
  // The shared port is kept after Queue A has left it, while the private one is deleted once its
  // printer has moved.
  EXPECT_TRUE(portExists(u"Velmora"));
  EXPECT_FALSE(portExists(u"VelmoraPrivate"));
  // The new port's address comes from the queue record and is stored under the monitor's own key.
  EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, std::u16string(config_keys::kPortMonitor) + u"\\Ports\\" + kQueueB,
                         u"IPAddress"),
            u"127.0.0.1");

  const auto reports = reportsFrom(firstEvent_);
  EXPECT_TRUE(anyContains(reports, "Migrating from VELMORA:[VELMORA] >> UUID:[VELMORA]\n"));
  const std::string queueB = wideToUtf8(kQueueB);
  // All steps of one printer are in a single message, in the order they are done. The old port
  // goes last because a port cannot be deleted while a printer still uses it.
  EXPECT_TRUE(anyContains(reports, "Migrating: VelmoraPrivate >> " + queueB + "\n- Creating port " + queueB +
                                       " - ok!\n- Setting port " + queueB + " to printer Queue B - ok!\n" +
                                       "- Deleting VelmoraPrivate\nMigration OK!"));

  // The log's length is read again so that the first run's reports cannot satisfy the check. Both
  // queue printers are on UUID ports by now, so the same call finds none left.
  const size_t second = platform::readEventLog(product::kServiceEventSource).size();
  EXPECT_EQ(CPrinterMigrator(kAllLevels, false).Migrate(source, target), 0);
  EXPECT_TRUE(anyContains(reportsFrom(second), "Nothing to migrate"));
}

TEST_F(PortMigration, PrinterNamePortsTakeTheNextFreeNameOnTheStandardTcpMonitor) {
  tcpporttest::addPort(tcpporttest::rawPort(u"Queue A", u"10.9.9.9", 9100));
  printertest::addPrinter(u"Other", u"Queue A");  // the name is taken
  addQueuePrinter(kQueueA, u"Queue A", u"Velmora");

  const PortTypeSpec source{client::kMonitorOwn, client::kPortTypeAny}, target{client::kMonitorStandardTcp,
                                                                               client::kPortTypePrinterName};
  EXPECT_EQ(CPrinterMigrator(kAllLevels, false).Migrate(source, target), 1);
  // "Queue A" is in use by another printer, so the name gets the first free number.
  EXPECT_EQ(getPrinterPortName(u"Queue A"), u"Queue A_1");
  const auto config = tcpporttest::configOf(u"Queue A_1");
  ASSERT_TRUE(config);
  EXPECT_EQ(std::u16string(config->sztHostAddress), u"127.0.0.1");
  EXPECT_EQ(config->dwPortNumber, 9100u);
  // The printer that held the name keeps its port.
  EXPECT_EQ(getPrinterPortName(u"Other"), u"Queue A");
  EXPECT_TRUE(portExists(u"Velmora"));

  // Follow-print queues are another run's: this one finds nothing.
  EXPECT_EQ(CPrinterMigrator(kAllLevels, true).Migrate(source, target), 0);
}

}  // namespace
