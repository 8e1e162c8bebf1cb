// The queue installation exchange, queue status, registration, inventory,
// redundancy sync and SNMP result requests against the test server.
#include <gtest/gtest.h>
#include <windows.h>

#include "common/trans/chux_comm_class.h"
#include "test_server/server_side.h"
#include "trans_fixture.h"

namespace {

using peer::Bytes;
using peer::Fields;
using trans::CHUXCommClass;

// The tests here drive a client object against a scripted server on loopback. Each one registers a
// handler for a command number with server.on, makes the client call, then fetches the recorded
// request by index and compares its payload with bytes built through Fields. The handler has to be
// set before the call it answers. Indexes run on through a whole test, whatever the command, so an
// added call shifts the later ones. The helpers build input and expected bytes from matching
// values and must be changed in step.
trans::InventoryPrinter printer(const std::u16string& name) {
  return {.queueUuid = "",
          .printerName = name,
          .shareName = u"share",
          .serverName = u"",
          .driverName = u"Driver X",
          .location = u"Floor 2",
          .comment = u"",
          .portMonitor = u"Standard TCP/IP Port",
          .portName = u"IP_10.0.0.5",
          .printerAddress = u"10.0.0.5",
          .resolvedAddress = "10.0.0.5",
          .lprQueueName = u"lp",
          .portNumber = 515,
          .snmpCommunity = u"public",
          .snmpIndex = 1};
}

Fields& inventoryRecord(Fields& f, const trans::InventoryPrinter& p) {
  return f.str(p.queueUuid)
      .wstr(p.printerName)
      .wstr(p.shareName)
      .wstr(p.serverName)
      .wstr(p.driverName)
      .wstr(p.location)
      .wstr(p.comment)
      .wstr(p.portMonitor)
      .wstr(p.portName)
      .wstr(p.printerAddress)
      .str(p.resolvedAddress)
      .wstr(p.lprQueueName)
      .u16(p.portNumber)
      .wstr(p.snmpCommunity)
      .u8(p.snmpIndex);
}

// Repeatable test bytes, reduced modulo 256. The i * 7 term alone repeats after 256 bytes; i / 251
// breaks that, so a lost or repeated stretch is likely to show. With seed 3, byte 0 is 3 and byte
// 256 is 3 + 1792 + 1 = 1796, which is stored as 4.
Bytes pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return b;
}

class QueueRequests : public transtest::ShortWaits {
 protected:
  // Must stay above the client: members are initialised in declaration order, and the client asks
  // the server for its port.
  peer::TestServer server;
  CHUXCommClass object{"127.0.0.1", server.port()};
};

// One pass of the installation exchange. The file name, the flag and the block length go into the
// server's driver files message, and a length above zero also makes the script send the block. The
// result is what getInstallDriverFiles must return.
struct InstallCase {
  const char* name;
  std::string packageFileName;
  bool fileFollows;
  int32_t blockLength;
  int result;
};

TEST_F(QueueRequests, TheInstallExchangeBringsPrinterDriverPackageAndConfiguration) {
  // CreateDirectoryW fails when the folder already exists, so the test has to start without
  // C:\drivers.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\drivers", nullptr));
  const Bytes package = pattern(25000, 3);
  const Bytes config = pattern(300, 11);
  // The announced length 300 equals the size of config, so message and block agree in the cases
  // that send one.
  const InstallCase cases[] = {{"package and configuration", "pkg.cab", true, 300, 0},
                               {"nothing follows", "pkg.cab", false, 0, 0},
                               {"name leaving the folder", "..\\evil.cab", true, 300, 2}};
  size_t index = 0;
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared because the handler fills it on the server's side while the test reads it after the
    // exchange.
    auto outcome = std::make_shared<peer::InstallOutcome>();
    peer::InstallScript script;
    // The values are read back by position: the third string ends up as the location, 515 as the
    // port, the byte 1 as followPrint and the closing 2 as snmpIndex.
    script.printerInfo.str("SRV-1").wstr(u"Printer A").wstr(u"Floor 2").wstr(u"Near door").str("Q-1");
    script.printerInfo.wstr(u"Model X").str("I-5").str("10.0.0.5").str("lp").i32(515).u8(1).wstr(u"public").i32(2);
    // The first u16, 2, comes back as printerToolVariant. The four u16 values that close the
    // message (1, 0, 3, 0) come back as options, which is why options[2] is expected to be 3.
    script.driverFiles.str("CFG-4").str(c.packageFileName).u16(2).u16(1).i32(c.blockLength).wstr(u"Package X");
    script.driverFiles.u8(c.fileFollows ? 1 : 0).u16(1).u16(0).u16(3).u16(0);
    // The script calls the file pkg.cab in the third case too. Only the name in the driver files
    // message leaves the folder, so the refusal has to rest on that name.
    if (c.fileFollows) script.file = {{u"pkg.cab", package}};
    if (c.blockLength > 0) script.block = config;
    // Removes what an earlier pass stored. Without this the second case would find the package of
    // the first and fail its check for an empty file. In the first pass there is nothing to
    // delete, and the return value is ignored.
    DeleteFileW(u"C:\\drivers\\pkg.cab");
    // Registered anew in each pass, so that the handler works with this pass's script and outcome.
    server.on(8, peer::runInstallExchange(script, outcome));

    // One command object per installation, as the queue installation makes
    // it; its end closes the exchange.
    trans::InstallDriverFiles files;
    // Declared outside the inner scope, like files and result, because they are checked after the
    // installer has been destroyed.
    std::vector<uint8_t> block;
    int result = -1;
    {
      CHUXCommClass installer("127.0.0.1", server.port());
      // Starts at 0, so the expected 1 can only come from the server.
      uint8_t answer = 0;
      ASSERT_EQ(installer.sendInstallRequest(u"", "Q-1", transtest::sampleClient(), answer), trans::kDone);
      EXPECT_EQ(answer, 1);
      trans::InstallPrinterInfo info;
      ASSERT_EQ(installer.getInstallPrinterInfo(info), trans::kDone);
      EXPECT_EQ(info.serverUuid, "SRV-1");
      EXPECT_EQ(info.location, u"Floor 2");
      EXPECT_EQ(info.model, u"Model X");
      EXPECT_EQ(info.installId, "I-5");
      EXPECT_EQ(info.printerPort, 515);
      EXPECT_EQ(info.followPrint, 1);
      EXPECT_EQ(info.snmpIndex, 2);
      ASSERT_EQ(installer.sendDriverStatus(1, 0, "PKG-old"), trans::kDone);
      result = installer.getInstallDriverFiles(u"C:\\drivers", files, &block);
    }

    // Read after the installer's scope has ended. Each pass makes a single request, so the index
    // grows by one per pass.
    const peer::Request r = server.request(index++);
    EXPECT_EQ(r.command, 8);
    EXPECT_EQ(r.version, 10);
    // The queue name comes first, then the queue id, then the client's description. Here the name
    // is empty and the id is given; the refusal test below does it the other way round.
    EXPECT_EQ(r.data()->payload, Fields()
                                     .wstr(u"")
                                     .str("Q-1")
                                     .u16(4)
                                     .i32(10)
                                     .i32(0)
                                     .u16(1)
                                     .u16(0)
                                     .u16(9)
                                     .wstr(u"de-DE")
                                     .u8(1)
                                     .str("")
                                     .u16(0)
                                     .u16(2)
                                     .u16(0)
                                     .payload());
    // The driver status is the one follow-up recorded with the request. The client's answers to
    // the file and the block are found in outcome instead.
    ASSERT_EQ(r.followUps.size(), 1u);
    EXPECT_EQ(r.followUps[0][0].payload, Fields().u8(1).u16(0).str("PKG-old").payload());
    EXPECT_EQ(files.configUuid, "CFG-4");
    EXPECT_EQ(files.packageName, u"Package X");
    EXPECT_EQ(files.printerToolVariant, 2);
    EXPECT_EQ(files.options[2], 3);
    EXPECT_EQ(result, c.result);
    // C:\drivers\..\evil.cab resolves to C:\evil.cab, so that is where a wrongly stored file would
    // appear. The server must also be told of the refusal, with a final answer of 2.
    if (c.result != 0) {
      EXPECT_TRUE(transtest::readWholeFile(u"C:\\evil.cab").empty());
      EXPECT_EQ(outcome->file.finalAnswer, uint8_t{2});
    } else if (c.fileFollows) {
      EXPECT_EQ(files.storedFileName, u"pkg.cab");
      EXPECT_EQ(transtest::readWholeFile(u"C:\\drivers\\pkg.cab"), package);
      EXPECT_EQ(block, config);
      EXPECT_EQ(outcome->file.finalAnswer, uint8_t{1});
      EXPECT_EQ(outcome->block.finalAnswer, uint8_t{1});
    } else {
      // The message still names pkg.cab, but with the flag at 0 nothing is stored, so the stored
      // name stays empty and the call succeeds all the same.
      EXPECT_TRUE(files.storedFileName.empty());
      EXPECT_TRUE(transtest::readWholeFile(u"C:\\drivers\\pkg.cab").empty());
      EXPECT_TRUE(block.empty());
    }
  }
}

// A refusal is not a transport error: sendInstallRequest returns kDone and hands the server's 0
// back through answer. The exchange is over after that, so the later steps on the same object
// return kFailed.
TEST_F(QueueRequests, ARefusedInstallationEndsTheExchange) {
  peer::InstallScript script;
  script.answer = 0;
  server.on(8, peer::runInstallExchange(script));
  // Starts at 9 to prove that the 0 was written by the call.
  uint8_t answer = 9;
  ASSERT_EQ(object.sendInstallRequest(u"Printer A", "", transtest::sampleClient(), answer), trans::kDone);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(peer::FieldReader(*server.request(0).data()).wstr(), u"Printer A");
  trans::InstallPrinterInfo info;
  EXPECT_EQ(object.getInstallPrinterInfo(info), trans::kFailed);
  EXPECT_EQ(object.sendDriverStatus(0, 0, ""), trans::kFailed);

  // With no listener the opening request reports kNoData, not kFailed, and leaves no connection
  // open. A later step without an open exchange then fails with kFailed.
  CHUXCommClass closed("127.0.0.1", peer::closedPort());
  EXPECT_EQ(closed.sendInstallRequest(u"", "Q", transtest::sampleClient(), answer), trans::kNoData);
  EXPECT_FALSE(closed.installConnectionOpen());
  trans::InstallDriverFiles files;
  EXPECT_EQ(closed.getInstallDriverFiles(u"C:\\", files, nullptr), trans::kFailed);
}

TEST_F(QueueRequests, QueueStatusAndRegistrationReadTheServersVerdict) {
  server.on(13, peer::answerQueueStatus(3, "Q-7"));
  server.on(20, peer::answerRegistration(1, "moved", "R-9"));
  uint16_t verdict = 0;
  std::string uuid;
  // The return value tells only whether the exchange worked. The server's verdict 3 and the id Q-7
  // come back through the last two parameters.
  ASSERT_EQ(object.sendQueueStatusRequest(transtest::sampleClient(), u"Printer A", u"Driver X", u"IP_10.0.0.5", 1, verdict, uuid),
            trans::kDone);
  EXPECT_EQ(verdict, 3);
  EXPECT_EQ(uuid, "Q-7");
  const peer::Request status = server.request(0);
  EXPECT_EQ(status.version, 2);
  EXPECT_EQ(status.data()->payload, Fields()
                                        .str("")
                                        .wstr(u"PC-7")
                                        .wstr(u"OFFICE")
                                        .wstr(u"anna")
                                        .wstr(u"Printer A")
                                        .wstr(u"Driver X")
                                        .str("")
                                        .wstr(u"IP_10.0.0.5")
                                        .str("")
                                        .u8(1)
                                        .payload());

  uint16_t result = 0;
  std::string text, registration;
  trans::InventoryPrinter p = printer(u"Foreign");
  // printer() leaves the queue id empty; a value here shows that the field is really sent.
  p.queueUuid = "Q-old";
  ASSERT_EQ(object.sendPrinterRegistration(transtest::sampleClient(), p, result, text, registration), trans::kDone);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(text, "moved");
  EXPECT_EQ(registration, "R-9");
  Fields expected;
  // User and domain change places between commands: the status request above sends computer,
  // domain, user, while the registration sends computer, user, domain. The expected bytes
  // therefore can't share one client helper.
  expected.wstr(u"PC-7").wstr(u"anna").wstr(u"OFFICE").wstr(u"de-DE").i32(10).i32(0).u16(1).u16(0).u16(9).u16(4);
  inventoryRecord(expected, p).u8(1);
  const peer::Request reg = server.request(1);
  EXPECT_EQ(reg.command, 20);
  EXPECT_EQ(reg.version, 2);
  EXPECT_EQ(reg.data()->payload, expected.payload());
}

TEST_F(QueueRequests, AnInventorySendsOneAcknowledgedBatchPerPrinter) {
  // SIZE_MAX stands for a server that acknowledges every batch. Otherwise the server stops
  // acknowledging after the given number.
  struct Case {
    const char* name;
    size_t printers;
    size_t acknowledged;
    int result;
  } cases[] = {{"none", 0, SIZE_MAX, 0}, {"two", 2, SIZE_MAX, 0}, {"second not acknowledged", 2, 1, 2}};
  size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.on(15, peer::acceptInventory(c.acknowledged));
    object.setInventoryClientInfo(transtest::sampleClient());
    // Names the printers P1, P2 and so on by adding i to the character 1, which gives digits only
    // up to nine printers. The same object serves all the cases, and the last one still announces
    // 2 printers, so a sent list must not carry over.
    for (size_t i = 0; i < c.printers; ++i) object.addInventoryPrinter(printer(u"P" + std::u16string(1, u'1' + i)));
    EXPECT_EQ(object.sendPrinterInventory(), c.result);
    const peer::Request r = server.request(index++);
    EXPECT_EQ(r.command, 15);
    EXPECT_EQ(r.version, 3);
    EXPECT_EQ(r.data()->payload, Fields()
                                     .wstr(u"anna")
                                     .wstr(u"OFFICE")
                                     .wstr(u"de-DE")
                                     .wstr(u"PC-7")
                                     .i32(10)
                                     .i32(0)
                                     .u16(1)
                                     .u16(0)
                                     .u16(9)
                                     .u8(1)
                                     .u16(static_cast<uint16_t>(c.printers))
                                     .payload());
    // With two printers and one acknowledgement, min(2, 1) = 1 batch is recorded and the call
    // returns 2, although the opening message announced both printers.
    ASSERT_EQ(r.followUps.size(), std::min(c.printers, c.acknowledged));
    for (size_t i = 0; i < r.followUps.size(); ++i) {
      Fields record;
      EXPECT_EQ(r.followUps[i][0].payload, inventoryRecord(record, printer(u"P" + std::u16string(1, u'1' + i))).payload());
    }
  }
}

class StatusRequests : public QueueRequests {};

// Sets just some of the job's fields; the rest keep their defaults, which redundancyRecord expects
// as zeros and empty strings.
trans::RedundancyJob heldJob(const std::string& uuid) {
  trans::RedundancyJob j;
  j.userName = u"anna";
  j.domain = u"OFFICE";
  j.documentName = u"doc";
  j.clientUniqueId = "CU";
  j.queueUuid = "Q-1";
  j.clientMode = 4;
  j.osMajor = 10;
  j.localeName = u"de-DE";
  j.serverJobUuid = uuid;
  j.totalPages = 3;
  j.dataSize = 1000;
  j.printedTime = 1700000000;
  j.productType = 1;
  j.followPrintOutcome = 2;
  j.followPrintQueueUuid = "FQ";
  return j;
}

// The wire form of heldJob, written with literals so that a wrong field in the client can't also
// slip into the expectation. Only the server job id varies.
Fields redundancyRecord(const std::string& uuid) {
  Fields f;
  f.wstr(u"anna").wstr(u"OFFICE").wstr(u"doc").str("CU").str("Q-1").str("").str("").u16(4).i32(10).i32(0);
  f.u16(0).u16(0).u16(0).wstr(u"de-DE").str(uuid).u16(3).i32(1000).u16(0).u8(0).u8(0).i32(0).i32(1700000000);
  f.i32(0).u8(1).u8(2).str("FQ");
  return f;
}

TEST_F(StatusRequests, ARedundancySyncSendsEachHeldJobAsAnItem) {
  server.on(14, peer::acceptSync());
  // Each sync is recorded before the next goes, so that they keep their order.
  ASSERT_EQ(object.sendRedundancySync(), trans::kDone);
  // A sync with no held jobs still sends a request, with a count of 0 and no items.
  const peer::Request empty = server.request(0);
  object.addRedundancyJob(heldJob("S-1"));
  object.addRedundancyJob(heldJob("S-2"));
  ASSERT_EQ(object.sendRedundancySync(), trans::kDone);

  EXPECT_EQ(empty.command, 14);
  EXPECT_EQ(empty.version, 3);
  EXPECT_EQ(empty.data()->payload, Fields().u16(0).payload());
  EXPECT_TRUE(empty.followUps.empty());
  const peer::Request two = server.request(1);
  EXPECT_EQ(two.data()->payload, Fields().u16(2).payload());
  ASSERT_EQ(two.followUps.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(two.followUps[i].size(), 1u);
    EXPECT_EQ(two.followUps[i][0].type, 2);
    EXPECT_EQ(two.followUps[i][0].payload, redundancyRecord("S-" + std::to_string(i + 1)).payload());
  }

  // A job whose batch cannot be sent fails the sync, so its jobs are kept;
  // the list is empty afterwards either way.
  trans::RedundancyJob huge = heldJob("S-3");
  // Four strings of 30000 UTF-16 units come to 240000 bytes, more than the client can put into a
  // batch. The ordinary job S-4 is added first, so the failure comes after a job that could be
  // sent.
  huge.userName = huge.domain = huge.documentName = std::u16string(30000, u'x');
  huge.localeName = std::u16string(30000, u'y');
  object.addRedundancyJob(heldJob("S-4"));
  object.addRedundancyJob(huge);
  EXPECT_EQ(object.sendRedundancySync(), trans::kFailed);
  // Waits until the failed sync is recorded, so that the next one surely gets index 3. That one
  // announces 0 jobs, which proves the failure emptied the list.
  server.request(2);
  EXPECT_EQ(object.sendRedundancySync(), trans::kDone);
  EXPECT_EQ(server.request(3).data()->payload, Fields().u16(0).payload());
  CHUXCommClass closed("127.0.0.1", peer::closedPort());
  EXPECT_EQ(closed.sendRedundancySync(), trans::kFailed);
}

TEST_F(StatusRequests, SnmpResultsCarryEachValueAsItsLow16Bits) {
  server.on(40, peer::acceptSnmpGetResult());
  server.on(41, peer::acceptSnmpWalkResult());
  // 70000 does not fit into 16 bits: 70000 - 65536 leaves 4464, the value expected on the wire.
  const std::vector<trans::SnmpValue> after = {{.oid = "1.3.6.1.2.1.43.10.2.1.4.1.1", .kind = 1, .reading = 70000, .text = ""},
                                               {.oid = "1.3.6", .kind = 2, .reading = 12, .text = ""}};
  const std::vector<trans::SnmpValue> differences = {{.oid = "1.3.6", .kind = 1, .reading = 5, .text = ""}};
  ASSERT_EQ(object.sendSnmpGetResult("R-1", 1, &after), trans::kDone);
  // A null list is allowed and is sent as a count of 0 with no batches.
  ASSERT_EQ(object.sendSnmpGetResult("R-2", 0, nullptr), trans::kDone);
  ASSERT_EQ(object.sendSnmpWalkResult("R-3", after, differences, 255), trans::kDone);

  // Requests without an answer may be recorded in any order: each is
  // waited for until its handler has read its batches.
  for (size_t i = 0; i < 3; ++i) server.request(i);
  // Finds a request by the id that opens its data message, since the index says nothing about
  // which call it belongs to.
  auto byId = [&](const std::string& id) {
    for (const peer::Request& r : server.requests())
      if (r.data() && peer::FieldReader(*r.data()).str() == id) return r;
    return peer::Request{};
  };
  const peer::Request get = byId("R-1");
  EXPECT_EQ(get.command, 40);
  EXPECT_EQ(get.version, 2);
  EXPECT_EQ(get.data()->payload, Fields().str("R-1").u8(1).u16(2).payload());
  ASSERT_EQ(get.followUps.size(), 2u);
  // A batch carries the kind, the low 16 bits of the reading and the text. The OID is not sent.
  EXPECT_EQ(get.followUps[0][0].payload, Fields().u16(1).u16(70000 & 0xFFFF).str("").payload());
  EXPECT_EQ(get.followUps[1][0].payload, Fields().u16(2).u16(12).str("").payload());
  const peer::Request none = byId("R-2");
  EXPECT_EQ(none.data()->payload, Fields().str("R-2").u8(0).u16(0).payload());
  EXPECT_TRUE(none.followUps.empty());
  const peer::Request walk = byId("R-3");
  EXPECT_EQ(walk.command, 41);
  EXPECT_EQ(walk.data()->payload, Fields().str("R-3").u8(255).u16(2).u16(1).payload());
  // The walk sends both lists one after the other: two values from after, then the single
  // difference, which is therefore at index 2.
  ASSERT_EQ(walk.followUps.size(), 3u);
  EXPECT_EQ(walk.followUps[2][0].payload, Fields().u16(1).u16(5).str("").payload());
}

}  // namespace
