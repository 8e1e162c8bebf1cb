// Installing and removing queues through the running service: the pipe's
// install and delete requests and the server's queue request, against the
// spooler stand-in and the test server.
#include <tcpxcv.h>

#include "client/huxservice/queue_installation.h"
#include "client/huxservice/tests/queue_install_fixture.h"
#include "client/huxservice/tests/tcp_port_support.h"

namespace {

using namespace installtest;

// The pipe reply comes from one service run that drives the scripted exchange of command 8, so the
// test checks each trace it leaves: the queue record, the printer's driver and port, the port's
// settings, the rights and the report. The printer name in the reply comes from the server's
// answer, because the request carried nothing but the id.
TEST_F(QueueInstallTest, AQueueInstalledByIdGetsItsRecordPortDriverRightsAndReport) {
  server_.on(8, peer::runInstallExchange(installScript(ServedQueue{})));
  startService();

  const auto answer = ask(installRequest(kQueueId));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, 1);
  EXPECT_EQ(answer->text, u"Office 1");

  EXPECT_TRUE(queueExists(kQueueId));
  EXPECT_EQ(getQueueIp(kQueueId), u"127.0.0.1");
  EXPECT_EQ(getQueueLprName(kQueueId), u"q1");
  EXPECT_EQ(getQueueModel(kQueueId), kInboxModel);
  EXPECT_EQ(getQueueUuidForPrinter(u"Office 1"), kQueueId);
  const PrinterFacts printer = printerFacts(u"Office 1");
  EXPECT_EQ(printer.driver, kInboxModel);
  EXPECT_EQ(printer.port, u"Office 1");
  const auto port = tcpporttest::configOf(u"Office 1");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->dwProtocol, static_cast<DWORD>(PROTOCOL_LPR_TYPE));
  EXPECT_EQ(std::u16string(port->sztQueue), u"q1");
  EXPECT_EQ(port->dwSNMPEnabled, 0u);
  std::u16string dacl;
  ASSERT_TRUE(getPrinterDaclString(u"Office 1", dacl));
  EXPECT_EQ(dacl, client::installedQueueDacl(10, 0));
  EXPECT_TRUE(printer.attributes & PRINTER_ATTRIBUTE_QUEUED);
  EXPECT_FALSE(printer.attributes & PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS);
  // The report is polled for, since the pipe reply does not show that command 9 has already
  // reached the test server.
  EXPECT_TRUE(eventually([&] { return reportedStatus("install-1") == uint8_t{0}; }));

  // The first command carried the queue id and no name.
  const peer::Request request = server_.request(0);
  EXPECT_EQ(request.command, 8);
  peer::FieldReader fields(*request.data());
  EXPECT_EQ(fields.wstr(), u"");
  EXPECT_EQ(fields.str(), wideToUtf8(kQueueId));

  // Again: the queue is there with its printer.
  const auto again = ask(installRequest(kQueueId));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->result, 9);
  // Both installs report under install-1, and reportedStatus keeps the last match. The wait
  // therefore passes over the earlier status 0 until the second report brings 4.
  EXPECT_TRUE(eventually([&] { return reportedStatus("install-1") == uint8_t{4}; }));
  stopService();
}

// Seven ways an install can end without a queue, run against one service instance. The pipe result
// goes to the requester and the status to the server. They are separate numbers: a format that is
// too new gives 16 on the pipe and 1 in the report.
TEST_F(QueueInstallTest, TheServersRefusalsAndFailuresGiveTheirResultsAndChangeNothing) {
  struct Case {
    const char* name;
    uint8_t answer;
    ServedQueue queue;
    uint8_t result;
    std::optional<uint8_t> status;  // of command 9; none when it is not sent
  };
  // Each variant changes one field of an otherwise installable queue, so the result can be put
  // down to that field. The id in unsafeId is what the server answers with; the request still asks
  // for kQueueId.
  ServedQueue tooNew, tooOld, noDriver, unsafeId, noSuchModel;
  tooNew.formatMajor = 3;
  tooOld.installMethod = 10;
  noDriver.installMethod = 5;
  unsafeId.queueId = u"..\\Queues";
  noSuchModel.model = u"Not A Model";
  const Case cases[] = {
      {"unknown queue", 0, {}, 13, std::nullopt},
      {"refused", 2, {}, 5, std::nullopt},
      {"driver format too new", 1, tooNew, 16, 1},
      {"client too old", 1, tooOld, 16, 1},
      {"no driver for this system", 1, noDriver, 11, std::nullopt},
      {"queue id that is no plain name", 1, unsafeId, 2, 1},
      {"driver that does not install", 1, noSuchModel, 2, 1},
  };
  startService();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServedQueue served = c.queue;
    // The case name serves as the install id, which keeps reportedStatus from matching a report
    // left by an earlier case, as the request list spans the whole loop.
    served.installId = c.name;
    server_.on(8, peer::runInstallExchange(installScript(served, c.answer)));
    const auto answer = ask(installRequest(kQueueId));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result, c.result);
    EXPECT_FALSE(queueExists(kQueueId));
    EXPECT_FALSE(canOpenPrinter(u"Office 1"));
    if (c.status)
      EXPECT_TRUE(eventually([&] { return reportedStatus(c.name) == c.status; }));
    else
      EXPECT_EQ(reportedStatus(c.name), std::nullopt);
  }
  stopService();
}

// The server is configured but nothing listens on its port. The pipe still gets a reply, result 4,
// instead of being closed unanswered.
TEST_F(QueueInstallTest, WithoutAServerNothingIsInstalledOrReported) {
  // This overrides the port SetUp stored, and it is written before the service starts so that the
  // service begins with the unreachable server.
  setDword(kRoot + u"\\Servers\\main", u"port", peer::closedPort());
  startService();
  const auto answer = ask(installRequest(kQueueId));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, 4);
  EXPECT_FALSE(queueExists(kQueueId));
  stopService();
}

// Deletion is asked for by printer name, with the by-id flag 0, yet command 22 must carry the
// queue id. The service therefore has to find the queue from its printer.
TEST_F(QueueInstallTest, AnInstalledQueueIsDeletedWithItsPrinterAndPortAndItsServerIsTold) {
  server_.on(8, peer::runInstallExchange(installScript(ServedQueue{})));
  startService();
  ASSERT_EQ(ask(installRequest(kQueueId))->result, 1);

  const auto answer = ask(deleteRequest(u"Office 1", false));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, 1);
  EXPECT_FALSE(queueExists(kQueueId));
  EXPECT_FALSE(canOpenPrinter(u"Office 1"));
  EXPECT_TRUE(eventually([] { return !tcpporttest::configOf(u"Office 1"); }));

  // Command 22 names the caller as the connection knows it, not the
  // message's user.
  std::optional<peer::Request> access;
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : server_.requests())
      if (r.command == 22) access = r;
    return access.has_value();
  }));
  peer::FieldReader fields(*access->data());
  EXPECT_EQ(fields.u16(), 0);
  EXPECT_EQ(fields.str(), wideToUtf8(kQueueId));
  // Fields can be read in order only. These two are read and dropped to reach the user and
  // computer names behind them.
  fields.str();
  fields.wstr();
  EXPECT_NE(fields.wstr(), u"mallory");
  EXPECT_NE(fields.wstr(), u"ELSEWHERE");

  // A printer without a queue: nothing to delete.
  EXPECT_EQ(ask(deleteRequest(u"No Such Printer", false))->result, 1);
  stopService();
}

// The reply is 1 just as for a real deletion, so the result cannot tell the two apart. The printer
// that still opens and the last-access value kQueueNeverAges show that the queue was kept.
TEST_F(QueueInstallTest, TheKeepFlagPinsTheQueueInsteadOfDeletingIt) {
  server_.on(8, peer::runInstallExchange(installScript(ServedQueue{})));
  startService();
  ASSERT_EQ(ask(installRequest(kQueueId))->result, 1);
  const auto answer = ask(deleteRequest(kQueueId, true, 1));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, 1);
  EXPECT_TRUE(canOpenPrinter(u"Office 1"));
  EXPECT_EQ(getQueueLastAccessed(kQueueId), kQueueNeverAges);
  stopService();
}

// A text is a byte length followed by UTF-16 units. In noNul the length 4 covers exactly 'a' and
// 'b', leaving no terminator; in pastTheEnd it claims 400 bytes where 2 follow. A dropped request
// shows as an empty optional from ask.
TEST_F(QueueInstallTest, MalformedInstallRequestsAreDroppedWithoutReply) {
  startService();
  pipecodec::PipeWriter noNul;
  noNul.u8(1).u8(1).u32(4).u16(u'a').u16(u'b');  // a text without its closing NUL
  pipecodec::PipeWriter pastTheEnd;
  pastTheEnd.u8(1).u8(1).u32(400).u16(u'a');
  for (const auto& fields : {noNul, pastTheEnd}) EXPECT_FALSE(ask(pipeRequest(0, fields)));
  EXPECT_FALSE(ask(pipeRequest(0, pipecodec::PipeWriter().u8(1))));  // shorter than its least length
  // Stopping first means the service can send nothing more when the request list is checked, so an
  // empty list shows that no exchange was begun.
  stopService();
  EXPECT_TRUE(server_.requests().empty());
}

// Here the request comes over the client's own TCP port as command 18, where the closing number
// chooses the action: 0 installs the queue and 1 removes it. The outcome is read from the printer
// and the record, not from a pipe reply.
TEST_F(QueueInstallTest, TheServersQueueRequestInstallsAndRemovesAQueue) {
  server_.on(8, peer::runInstallExchange(installScript(ServedQueue{})));
  const uint16_t clientPort = static_cast<uint16_t>(regGetDword(HKEY_LOCAL_MACHINE, kRoot, u"ClientPort"));
  startService();
  // The command pipe being ready does not show that the TCP port accepts connections yet, so a
  // connection is tried until one opens.
  ASSERT_TRUE(eventually([&] { return peer::Connection::connectTo(clientPort).isOpen(); }));
  peer::sendCommand(clientPort, 18, 1, peer::Fields().str(wideToUtf8(kQueueId)).u16(0)).readBatch();
  EXPECT_TRUE(eventually([] { return canOpenPrinter(u"Office 1") && queueExists(kQueueId); }));
  // Waiting for the report too lets the install run through to its last visible step before the
  // removal is requested.
  EXPECT_TRUE(eventually([&] { return reportedStatus("install-1") == uint8_t{0}; }));
  peer::sendCommand(clientPort, 18, 1, peer::Fields().str(wideToUtf8(kQueueId)).u16(1)).readBatch();
  EXPECT_TRUE(eventually([] { return !canOpenPrinter(u"Office 1") && !queueExists(kQueueId); }));
  stopService();
}

}  // namespace
