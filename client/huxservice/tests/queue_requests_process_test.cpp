// The service pipe's queue requests against the running service: who may
// send them, updating a queue's driver from a package, its configuration,
// deleting all queues, automatic deletion by age and the reinstallation from
// a user's stored queue.
#include <algorithm>

#include "client/huxservice/driver_package_programs.h"
#include "client/huxservice/queue_driver_methods.h"
#include "client/huxservice/tests/printer_config_support.h"
#include "client/huxservice/tests/queue_install_fixture.h"
#include "common/tests/cabinet_support.h"
#include "support/child_process.h"

namespace {

using namespace installtest;

// One well-formed request of each type the table below sends.
std::vector<uint8_t> requestOfType(uint32_t type) {
  pipecodec::PipeWriter f;
  switch (type) {
    case 0: f.u8(1).u8(1).wide(kQueueId); break;
    case 3: f.u8(1).wide(u"u").wide(u"d"); break;
    // No printer has this name, so types 4, 5 and 8 get the service's answer for an unknown
    // printer.
    case 4: f.u8(1).wide(u"No Printer").u8(0).wide(u"u").wide(u"d").u8(0); break;
    case 5: f.u8(1).wide(u"No Printer").u8(0).wide(u"u").wide(u"d"); break;
    case 8: f.u8(1).wide(u"No Printer").u8(0).u8(0); break;
    case 13: f.u8(1).u32(30); break;
  }
  return pipeRequest(type, f);
}

// An exit code keeps only 0 to 255, so the value must lie in that range, apart from the table's
// results (1 to 7) and from the 100 of a child that could not change its user.
constexpr int kNoReply = 200;

// The request's result as the exit code; kNoReply when none came.
int askAndTell(uint32_t type) {
  const auto answer = ask(requestOfType(type));
  return answer ? answer->result : kNoReply;
}

// A process of its own, since the change of user must not reach the test process, which has to
// stay an administrator for the next row.
TEST_CHILD_ROLE(queue_request_from_a_user) {
  if (!testsupport::becomeOrdinaryUser()) return 100;
  return askAndTell(static_cast<uint32_t>(std::stoul(args[0])));
}

TEST_F(QueueInstallTest, AdministrativeRequestsAreServedOnlyForAdministrators) {
  struct Case {
    uint32_t type;
    int asAdministrator;
    int asUser;
  } cases[] = {
      {0, 4, 4},  // install: anyone (the server's port has no install exchange: unreachable)
      {3, 1, kNoReply},  // delete all: no queue to delete
      {4, 7, kNoReply},  // hook: no such printer
      {5, 2, kNoReply},  // unhook: no such printer
      {8, 7, 7},         // update: no such printer
      {13, 2, kNoReply}, // automatic deletion: nothing old enough
  };
  startService();
  // Each row is sent twice to the same running service, first by this process and then by the
  // child. The install in the first row fails, so the delete-all row after it still finds no
  // queue.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(askAndTell(c.type), c.asAdministrator);
    EXPECT_EQ(testsupport::runChild("queue_request_from_a_user", {std::to_string(c.type)}), c.asUser);
  }
  stopService();
  // Four rows expect kNoReply from the user, those of types 3, 4, 5 and 13, and each refusal
  // leaves one event. Types 0 and 8 are answered and add none.
  EXPECT_EQ(countEvents("from a caller who may not send it"), 4u);
}

std::vector<uint8_t> updateRequest(const std::u16string& printerName) {
  pipecodec::PipeWriter fields;
  fields.u8(1).wide(printerName).u8(0).u8(0);
  return pipeRequest(8, fields);
}

// The maker's entry leads to [Models], M2 there to M2_Install, and this section to the two files,
// whose names must agree with those that m2Package writes.
const std::string kM2Inf =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Printer\r\n[Manufacturer]\r\nMaker=Models\r\n"
    "[Models]\r\nM2=M2_Install\r\n[M2_Install]\r\nCopyFiles=@M2.GPD,@M2DRV.DLL\r\nDriverFile=M2DRV.DLL\r\n"
    "DataFile=M2.GPD\r\n[DestinationDirs]\r\nDefaultDestDir=66000\r\n[SourceDisksNames]\r\n1=Disk\r\n"
    "[SourceDisksFiles]\r\nM2.GPD=1\r\nM2DRV.DLL=1\r\n";

// A driver package as the server keeps it: a cabinet made by gcab whose INF
// for model M2 lies in a sub-folder.
peer::Bytes m2Package() {
  const auto source = *platform::hostPath(u"C:\\cabsource");
  std::filesystem::create_directories(source / "sub");
  writeFile(source / "sub" / "m2.inf", kM2Inf);
  writeFile(source / "sub" / "M2.GPD", "model data");
  writeFile(source / "sub" / "M2DRV.DLL", "driver");
  // The command changes to the source folder first, so that the cabinet holds sub/m2.inf and not a
  // path from the root. The single quotes hold only while the folder's path contains none itself.
  const std::string pack = "cd '" + source.string() + "' && gcab -c -z m2.cab sub/m2.inf sub/M2.GPD sub/M2DRV.DLL";
  EXPECT_EQ(std::system(pack.c_str()), 0);
  const std::string bytes = readFile(source / "m2.cab");
  return {bytes.begin(), bytes.end()};
}

// Sets only what an update needs; the other fields keep the defaults of ServedQueue, which
// installOffice1 uses unchanged. The tests find the reported outcome under installId, and
// packageId names the folder below drivers where the package is unpacked.
ServedQueue m2Update(peer::Bytes package) {
  ServedQueue q;
  q.model = u"M2";
  q.installId = "update-1";
  q.installMethod = 2;
  q.packageId = u"pkg-m2";
  q.packageFileName = "m2.cab";
  q.packageFile = std::move(package);
  return q;
}

class QueueUpdateTest : public QueueInstallTest {
 protected:
  // Needs the running service and waits for its answer, so the install is over before a test gives
  // command 8 another script. A failed assertion here ends only this method; the test goes on.
  void installOffice1() {
    server_.on(8, peer::runInstallExchange(installScript(ServedQueue{})));
    ASSERT_EQ(ask(installRequest(kQueueId))->result, 1);
  }
};

TEST_F(QueueUpdateTest, AnUpdateFromADriverPackageSwitchesThePrinterToTheNewModelOnItsOldPort) {
  startService();
  installOffice1();
  // An update fetches its queue with the same command 8 as an install, so this script takes the
  // place of the one that installOffice1 set.
  server_.on(8, peer::runInstallExchange(installScript(m2Update(m2Package()))));
  const auto answer = ask(updateRequest(u"Office 1"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, 1);
  const PrinterFacts printer = printerFacts(u"Office 1");
  EXPECT_EQ(printer.driver, u"M2");
  EXPECT_EQ(printer.port, u"Office 1");
  EXPECT_FALSE(canOpenPrinter(client::kDriverUpdatePrinter));
  EXPECT_TRUE(isPrinterDriverInstalled(u"M2"));
  EXPECT_EQ(getInstalledModelDriverPackage(u"M2"), u"pkg-m2");
  EXPECT_EQ(getQueueModel(kQueueId), u"M2");
  EXPECT_TRUE(std::filesystem::exists(driveC() / "drivers" / "pkg-m2" / "sub" / "m2.inf"));
  // The report to the server may come after the answer on the pipe, so it is waited for. Status 0
  // goes with result 1 here, status 1 with result 2 in the next test.
  EXPECT_TRUE(eventually([&] { return reportedStatus("update-1") == uint8_t{0}; }));
  stopService();
}

TEST_F(QueueUpdateTest, APackageLeavingItsFolderFailsTheUpdateAndLeavesThePrinterAsItWas) {
  startService();
  installOffice1();
  const auto cab = driveC() / "evil.cab";
  cabinettest::makeCabinet(cab, {{"sub\\m2.inf", kM2Inf}, {"..\\evil.txt", "evil"}}, GCAB_COMPRESSION_MSZIP);
  const std::string bytes = readFile(cab);
  server_.on(8, peer::runInstallExchange(installScript(m2Update({bytes.begin(), bytes.end()}))));
  const auto answer = ask(updateRequest(u"Office 1"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, 2);
  EXPECT_EQ(printerFacts(u"Office 1").driver, kInboxModel);
  EXPECT_FALSE(canOpenPrinter(client::kDriverUpdatePrinter));
  // From drivers/pkg-m2 the entry's name leads to drivers/evil.txt. The second path is where it
  // would land from a folder directly below the drive's root.
  EXPECT_FALSE(std::filesystem::exists(driveC() / "drivers" / "evil.txt"));
  EXPECT_FALSE(std::filesystem::exists(driveC() / "evil.txt"));
  EXPECT_TRUE(queueExists(kQueueId));  // an update keeps the queue
  EXPECT_TRUE(eventually([&] { return reportedStatus("update-1") == uint8_t{1}; }));
  stopService();
}

TEST_F(QueueUpdateTest, AnUpdateOfAPrinterWithoutAQueueFindsNoQueue) {
  startService();
  EXPECT_EQ(ask(updateRequest(u"Office 1"))->result, 7);
  // The queue is looked up before the server is asked, so an update that finds none sends no
  // request.
  EXPECT_TRUE(server_.requests().empty());
  stopService();
}

// The configuration blob that comes with the queue, applied with all its
// settings or, for a queue named for it, with the preferences only.
TEST_F(QueueInstallTest, TheQueuesConfigurationIsAppliedFullyOrAsPreferencesOnly) {
  printertest::addPrinter(u"Template");
  // Two marks tell the kinds of setting apart: 8 copies in the DEVMODE stand for the preferences,
  // the value FromServer for the printer's data. Both rounds expect the copies, only the first the
  // value.
  configtest::SettingsBlob settings;
  settings.devMode = configtest::withCopies(configtest::devModeOf(u"Template"), 8);
  settings.printerDriverData = {{u"PrinterDriverData", {configtest::dword(u"FromServer", 1)}}};
  ServedQueue served;
  served.configKind = 3;
  served.configBlob = configtest::blobOf(settings);
  struct Case {
    const char16_t* preferencesOnlyFor;
    bool dataApplied;
  } cases[] = {{u"", true}, {u"office", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(wideToUtf8(c.preferencesOnlyFor));
    // The entry "office" has to match the printer Office 1, so neither the case nor the whole name
    // needs to agree.
    setText(kRoot, u"configApplyPreferencesOnlyForQueueNames", c.preferencesOnlyFor);
    server_.on(8, peer::runInstallExchange(installScript(served)));
    startService();
    ASSERT_EQ(ask(installRequest(kQueueId))->result, 1);
    EXPECT_EQ(configtest::copiesOf(u"Office 1"), 8);
    bool fromServer = false;
    for (const auto& key : configtest::dataOf(u"Office 1", u"PrinterDriverData"))
      for (const auto& value : key.values) fromServer = fromServer || value.name == u"FromServer";
    EXPECT_EQ(fromServer, c.dataApplied);
    // Without the deletion the second round would meet the queue that the first one installed.
    ASSERT_EQ(ask(deleteRequest(kQueueId))->result, 1);
    stopService();
  }
}

TEST_F(QueueInstallTest, DeleteAllRemovesEveryQueueAndTellsTheirServer) {
  startService();
  for (const char16_t* id : {u"a1b2c3d4-0000-4000-8000-000000000001", u"a1b2c3d4-0000-4000-8000-000000000002"}) {
    ServedQueue q;
    q.queueId = id;
    // The ids have 36 characters, so id[35] is the last one, and the printers become Printer 1 and
    // Printer 2.
    q.printerName = std::u16string(u"Printer ") + id[35];
    server_.on(8, peer::runInstallExchange(installScript(q)));
    ASSERT_EQ(ask(installRequest(id))->result, 1);
  }
  const auto answer = ask(pipeRequest(3, pipecodec::PipeWriter().u8(1).wide(u"u").wide(u"d")));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, 1);
  EXPECT_FALSE(canOpenPrinter(u"Printer 1"));
  EXPECT_FALSE(canOpenPrinter(u"Printer 2"));
  EXPECT_TRUE(eventually([&] {
    size_t told = 0;
    for (const auto& r : server_.requests()) told += r.command == 22;
    return told == 2;
  }));
  stopService();
}

TEST_F(QueueInstallTest, AutomaticDeletionRemovesOnlyQueuesOlderThanTheDays) {
  server_.on(8, peer::runInstallExchange(installScript(ServedQueue{})));
  startService();
  ASSERT_EQ(ask(installRequest(kQueueId))->result, 1);
  const std::u16string queueKey = kRoot + u"\\Queues\\" + kQueueId;
  // Makes the queue look unused for that many days by writing its stamp directly, in seconds: 10
  // days give the current time less 864,000. The service is running meanwhile and has to notice
  // the change.
  auto setAge = [&](int64_t days) {
    const uint64_t stamp = static_cast<uint64_t>(time(nullptr) - days * 86400);
    HKEY key = nullptr;
    ASSERT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, queueKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegSetValueExW(key, u"LastAccessedTimeStamp", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&stamp), sizeof stamp);
    RegCloseKey(key);
  };
  auto autoDelete = [](uint32_t days) { return ask(pipeRequest(13, pipecodec::PipeWriter().u8(1).u32(days))); };
  setAge(10);
  EXPECT_EQ(autoDelete(30)->result, 2);
  // So many days that a 32-bit count of seconds would wrap into the past.
  EXPECT_EQ(autoDelete(30000)->result, 2);
  // 30000 days are 2,592,000,000 seconds, more than the 2,147,483,647 that a signed 32-bit number
  // holds. The queue, 10 days old, has to outlive both limits.
  EXPECT_TRUE(queueExists(kQueueId));
  setAge(40);
  EXPECT_EQ(autoDelete(30)->result, 1);
  EXPECT_FALSE(queueExists(kQueueId));
  EXPECT_FALSE(canOpenPrinter(u"Office 1"));
  stopService();
}

std::vector<uint8_t> reinstallRequest(const std::u16string& address, DWORD port, DWORD followPrint,
                                      const std::u16string& printerName = u"Office 1") {
  pipecodec::PipeWriter f;
  f.u8(1).wide(kQueueId).wide(printerName).wide(address).wide(u"q1").wide(kInboxModel).u32(port).u32(followPrint);
  return pipeRequest(21, f);
}

TEST_F(QueueInstallTest, AReinstallFromTheStoredQueueInstallsWithoutTheServerAndNeverAnswers) {
  setDword(kRoot + u"\\Servers\\main", u"port", peer::closedPort());
  startService();
  EXPECT_FALSE(ask(reinstallRequest(u"", 515, 0)));  // no address for a queue that has its own printer
  // No answer comes for a refusal or for a success, so the event is the sign that the request has
  // been dealt with; only then does the missing queue prove anything.
  waitForEvents(u"Reinstall of printer queue aborted, incomplete queue data");
  EXPECT_FALSE(queueExists(kQueueId));
  // A printer name that would reach another registry key is refused.
  EXPECT_FALSE(ask(reinstallRequest(u"127.0.0.1", 515, 0, u"..\\Office")));
  EXPECT_FALSE(queueExists(kQueueId));

  EXPECT_FALSE(ask(reinstallRequest(u"127.0.0.1", 515, 0)));
  EXPECT_TRUE(eventually([] { return canOpenPrinter(u"Office 1"); }));
  EXPECT_EQ(printerFacts(u"Office 1").driver, kInboxModel);
  EXPECT_TRUE(queueExists(kQueueId));
  stopService();  // every request has been served
  // The refused name is waited for by no event above, so its printer is looked for after the stop,
  // when no request can still be creating it.
  EXPECT_FALSE(canOpenPrinter(u"..\\Office"));
}

}  // namespace

namespace {

std::vector<uint8_t> migrateConnectionRequest() {
  pipecodec::PipeWriter f;
  // An invented user, whose name must not turn up in what the server receives. The texts that
  // follow describe the printer; empty ones are sent too, so that the later fields keep their
  // places.
  f.u8(1).wide(u"mallory").wide(u"ELSEWHERE").wide(u"");
  for (const char16_t* text : {u"\\\\srv\\Laser", u"Laser", u"srv", u"Some Driver", u"", u"", u"Standard TCP/IP Port",
                               u"IP_10.0.0.5", u"10.0.0.5", u"10.0.0.5", u"", u"public"})
    f.wide(text);
  f.u16(9100).u8(1);
  return pipeRequest(7, f);
}

TEST_F(QueueInstallTest, MigrationAndInventoryRequestsAskTheServerForTheCaller) {
  server_.on(15, peer::acceptInventory());
  startService();
  // Neither kind of printer to migrate: closed without an answer.
  EXPECT_FALSE(ask(pipeRequest(6, pipecodec::PipeWriter().u8(1).u8(0).u8(0).wide(u"u").wide(u"d").wide(u""))));
  // A connection is put to the server, which here does not answer.
  const auto migrated = ask(migrateConnectionRequest());
  ASSERT_TRUE(migrated);
  EXPECT_EQ(migrated->result, 4);
  // Index 0 shows too that the type 6 request before it sent the server nothing.
  EXPECT_EQ(server_.request(0).command, 20);

  pipecodec::PipeWriter inventory;
  inventory.u8(1).wide(u"mallory").wide(u"ELSEWHERE").u32(1);
  for (const char16_t* text : {u"\\\\srv\\Laser", u"Laser", u"srv", u"Some Driver", u"", u"", u"Standard TCP/IP Port",
                               u"IP_10.0.0.5", u"10.0.0.5", u"10.0.0.5", u"", u"public"})
    inventory.wide(text);
  inventory.u16(9100).u8(1);
  const auto answer = ask(pipeRequest(9, inventory));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, 1);
  const peer::Request sent = server_.request(1);
  EXPECT_EQ(sent.command, 15);
  // The user the message claims goes nowhere: the caller is who the
  // connection says.
  const std::u16string claimed = u"mallory";
  const auto* claimedBytes = reinterpret_cast<const uint8_t*>(claimed.data());
  for (const peer::Request& request : {server_.request(0), sent}) {
    // Part of what the server gets comes in messages after the first, so these are joined to the
    // request before the search.
    std::vector<uint8_t> all = request.wire;
    for (const auto& batch : request.followUps)
      for (const auto& message : batch) all.insert(all.end(), message.payload.begin(), message.payload.end());
    // The name is sought as raw UTF-16, 7 characters of two bytes each, so 14 bytes in a row.
    EXPECT_EQ(std::search(all.begin(), all.end(), claimedBytes, claimedBytes + claimed.size() * 2), all.end());
  }
  stopService();
}

}  // namespace
