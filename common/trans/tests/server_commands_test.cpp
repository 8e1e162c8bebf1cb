// Commands that a server sends to the client port, read by the command
// object of the accepted connection, and the answers on that connection.
#include <gtest/gtest.h>

#include "listening_fixture.h"
#include "test_server/server_side.h"

namespace {

using peer::Bytes;
using peer::Fields;
using trans::CHUXCommClass;
using transtest::Listening;
using transtest::LogRecorder;

// Plays the server's part against the listener. Commands that fit in one go are sent through
// command(); those where the peer has to wait for an acknowledgement between batches use
// connectPeer() and run the peer on a second thread.
class ServerCommands : public Listening {
 protected:
  // A command object for the command, with the peer's end kept open.
  std::unique_ptr<CHUXCommClass> command(uint16_t number, uint16_t version, const Fields& fields) {
    auto object = next(true, [&](peer::Connection& p) { sendCommand(p, number, version, fields); }, &peerEnd);
    // An ASSERT macro returns without a value and so cannot stand in a function that returns one.
    // The check is therefore an EXPECT, followed by a test for null before the object is used.
    EXPECT_TRUE(object);
    if (object) {
      EXPECT_EQ(object->getCommand(), number);
    }
    return object;
  }
  // Connects the peer, whose part then runs beside the reader (commands of
  // several batches); the command object comes with the future.
  std::future<std::unique_ptr<CHUXCommClass>> connectPeer() {
    // Accepting waits for the peer's command header, which is not sent until this function has
    // returned. It therefore runs on its own thread, and the caller must start the peer's part
    // before calling get() on the future, or both would wait.
    auto pending =
        std::async(std::launch::async, [this] { return listener.getConnectionWithHeader(false, "Velmora Client 9.9"); });
    peerEnd = transtest::connectWhenListening(port);
    return pending;
  }

  // The peer's side of the latest connection. It lives in the fixture because the answers are read
  // from it after the command object has done its work; a connection local to the sending lambda
  // would be gone by then.
  peer::Connection peerEnd;
};

// The values follow the wire order. The two numbers differ in width, 16 bits for the port 515 and
// 32 bits for the job number -1, so reading one with the wrong width would also shift the texts
// behind it.
Fields printCommence() {
  return Fields().str("10.0.0.5").str("kept").str("lp").str("J-1").u16(515).wstr(u"anna").i32(-1).wstr(u"Report");
}

// Reading and answering are separate calls on one object: getPrintCommence takes the fields, then
// getPrintCommenceSendResult writes the code and closes the connection.
TEST_F(ServerCommands, PrintCommenceIsReadInWireOrderAndAnsweredWithItsCode) {
  struct Case {
    uint16_t code;
    Bytes wire;
  } cases[] = {{7, {0x01, 0x07, 0, 0, 0, 0x0F, 0, 0, 0, 0x01, 0x07, 0, 0, 0, 0x07, 0x00}},
               {trans::SJR_JOB_3RD, {0x01, 0x07, 0, 0, 0, 0x10, 0, 0, 0, 0x01, 0x07, 0, 0, 0, 0x08, 0x00}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto object = command(3, 1, printCommence());
    trans::PrintCommence read;
    ASSERT_EQ(object->getPrintCommence(read), trans::kDone);
    EXPECT_EQ(read.deviceAddress, "10.0.0.5");
    EXPECT_EQ(read.otherText, "kept");
    EXPECT_EQ(read.lprQueueName, "lp");
    EXPECT_EQ(read.jobId, "J-1");
    EXPECT_EQ(read.devicePort, 515);
    EXPECT_EQ(read.userName, u"anna");
    EXPECT_EQ(read.lprJobNumber, -1);
    EXPECT_EQ(read.jobName, u"Report");
    ASSERT_EQ(object->getPrintCommenceSendResult(c.code), trans::kDone);
    // Sending the result also drops the transport. That close is what ends readUntilClose on the
    // next line, which then holds the whole answer and would show any byte too many.
    EXPECT_EQ(object->transport(), nullptr);
    EXPECT_EQ(peerEnd.readUntilClose(), c.wire);
  }

  // Version 2 is not served: nothing is read and nothing answered.
  auto object = command(3, 2, printCommence());
  trans::PrintCommence read;
  EXPECT_EQ(object->getPrintCommence(read), trans::kFailed);
  EXPECT_EQ(object->getPrintCommenceSendResult(7), trans::kFailed);
  // Neither call has closed the connection, so the object is destroyed here to close it. Otherwise
  // readUntilClose would wait for an end that does not come.
  object.reset();
  EXPECT_TRUE(peerEnd.readUntilClose().empty());
  // Nor is a message that ends early.
  object = command(3, 1, Fields().str("10.0.0.5"));
  EXPECT_EQ(object->getPrintCommence(read), trans::kFailed);
}

TEST_F(ServerCommands, DeleteJobAndFollowPrintPrinterReadTheRecordWhenPresent) {
  // Each text has its own value, so that two fields exchanged in reading are noticed, above all
  // extraText2 and extraText1, which stand in this order.
  const peer::FollowPrintFields sent{.printerId = "P-1",
                                     .printerIp = u"10.0.0.9",
                                     .printerLocation = u"Hall",
                                     .printerLPRPort = u"lp",
                                     .printerModel = u"Model X",
                                     .printerName = u"Hall printer",
                                     .printerNetPort = 515,
                                     .queueId = "QI",
                                     .extraText2 = u"second",
                                     .extraText1 = u"first",
                                     .sessionId = 4,
                                     .queueUuid = "Q-1",
                                     .printerComment = u"comment"};
  Fields withRecord = Fields().str("J-1");
  peer::appendFollowPrint(withRecord, sent);

  auto object = command(12, 1, withRecord);
  std::string jobId;
  FollowPrintPrinter record;
  // The record is passed as a pointer because it is optional: with a null pointer the reader stops
  // after the job id, as the "not asked" case below shows.
  ASSERT_EQ(object->getDeleteJob(jobId, &record), trans::kDone);
  EXPECT_EQ(jobId, "J-1");
  EXPECT_EQ(record.printerId, "P-1");
  EXPECT_EQ(record.printerNetPort, 515);
  EXPECT_EQ(record.extraText1, u"first");
  EXPECT_EQ(record.extraText2, u"second");
  EXPECT_EQ(record.sessionId, 4u);
  EXPECT_EQ(record.printerComment, u"comment");
  // The connection is still usable after the reading, and the answer to this command is a single
  // byte with the result.
  ASSERT_EQ(object->getDeleteJobSendResult(1), trans::kDone);
  auto answer = peerEnd.readBatch();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)[0].payload, Bytes{1});

  // Presence 0 leaves the record as the caller made it; a message that ends
  // after the job id fails when a record is asked for, and not otherwise.
  struct Case {
    const char* name;
    Fields fields;
    bool withRecord;
    int result;
  } cases[] = {{"absent", Fields().str("J-2").u8(0), true, 0},
               {"short", Fields().str("J-2"), true, 2},
               {"not asked", Fields().str("J-2"), false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    object = command(12, 1, c.fields);
    FollowPrintPrinter untouched;
    // The caller's own value has to survive all three cases, including the failing one, so the
    // record must not be cleared before its data is known to be there.
    untouched.printerName = u"mine";
    EXPECT_EQ(object->getDeleteJob(jobId, c.withRecord ? &untouched : nullptr), c.result);
    EXPECT_EQ(untouched.printerName, u"mine");
  }

  Fields onlyRecord;
  peer::appendFollowPrint(onlyRecord, sent);
  // Command 60 carries the same record without a job id in front, so the payload is built from an
  // empty field list.
  object = command(60, 1, onlyRecord);
  FollowPrintPrinter offered;
  ASSERT_EQ(object->getFollowPrintPrinter(&offered), trans::kDone);
  EXPECT_EQ(offered.queueUuid, "Q-1");
  EXPECT_EQ(offered.printerIp, u"10.0.0.9");
  // Another version of the command is refused even though its payload is the same valid record.
  object = command(60, 2, onlyRecord);
  EXPECT_EQ(object->getFollowPrintPrinter(&offered), trans::kFailed);
}

// Three small commands, each with its own reader. Queue requests are refused in version 2 with a
// failure, whereas the ticket estimate reports another version through its log and still returns
// 0.
TEST_F(ServerCommands, QueueClientMessageAndTicketEstimateCommands) {
  auto object = command(18, 1, Fields().str("Q-1").u16(1));
  std::string uuid;
  uint16_t action = 0;
  ASSERT_EQ(object->getQueueRequest(uuid, action), trans::kDone);
  EXPECT_EQ(uuid, "Q-1");
  EXPECT_EQ(action, 1);
  object = command(18, 2, Fields().str("Q-1").u16(1));
  EXPECT_EQ(object->getQueueRequest(uuid, action), trans::kFailed);

  object = command(26, 1, Fields().i32(7));
  int32_t session = 0;
  ASSERT_EQ(object->getClientMessageRequest(session), trans::kDone);
  EXPECT_EQ(session, 7);
  EXPECT_EQ(object->transport(), nullptr);  // closed by the reader

  // The result alone does not tell the cases apart, as "read" and "other version" both give 0; the
  // job id and the log do. The short message still yields "J-1", because the id was read before
  // the missing number was noticed. An empty log text means that no line is expected.
  struct Case {
    const char* name;
    uint16_t version;
    Fields fields;
    int result;
    std::string log;
    trans::LogLevel level;
    std::string jobId;
  } cases[] = {
      {"read", 1, Fields().str("J-1").u16(0).i32(90), 0, "", trans::LogLevel::Error, "J-1"},
      {"other version", 2, Fields().str("J-1").u16(0).i32(90), 0,
       "CHUXCommClass::getTicketTimeEstimate invalid protocol version", trans::LogLevel::Error, ""},
      {"short", 1, Fields().str("J-1"), 2, "CHUXCommClass::getTicketTimeEstimate exception: Reading outside scope",
       trans::LogLevel::Error, "J-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    object = command(45, c.version, c.fields);
    LogRecorder log;
    std::string jobId;
    uint16_t unused = 0;
    int32_t estimate = 0;
    EXPECT_EQ(object->getTicketTimeEstimate(jobId, unused, estimate, log.callback()), c.result);
    EXPECT_EQ(jobId, c.jobId);
    EXPECT_EQ(object->transport(), nullptr);
    if (c.log.empty()) {
      EXPECT_EQ(estimate, 90);
      EXPECT_TRUE(log.lines().empty()) << log.all();
    } else {
      const transtest::LogLine* line = log.find(c.log);
      ASSERT_NE(line, nullptr) << log.all();
      EXPECT_EQ(line->level, c.level);
    }
  }
  // A header without a message behind it gives kNoData and a warning, while the message that ends
  // early in the cases above is logged as an error.
  object = next(true, [](peer::Connection& p) { p.writeBatch({peer::commandHeader(45, 1)}); });
  LogRecorder log;
  std::string jobId;
  uint16_t unused = 0;
  int32_t estimate = 0;
  EXPECT_EQ(object->getTicketTimeEstimate(jobId, unused, estimate, log.callback()), trans::kNoData);
  ASSERT_NE(log.find("CHUXCommClass::getTicketTimeEstimate get message failed"), nullptr) << log.all();
  EXPECT_EQ(log.find("CHUXCommClass::getTicketTimeEstimate get message failed")->level, trans::LogLevel::Warning);
}

// The peer holds its fields back until it has the acknowledgement, so the reader must send that
// before it waits for them. Both versions are acknowledged alike, but the fields are taken over in
// version 1 only.
TEST_F(ServerCommands, JobPageInfoIsAcknowledgedBeforeItsFieldsArrive) {
  const Fields fields = Fields().str("J-1").i32(30).u16(1).str("127.0.0.1").u16(4711);
  for (uint16_t version : {1, 2}) {
    SCOPED_TRACE(version);
    auto pending = connectPeer();
    // The peer runs beside the reader because each side waits for the other in turn. On one thread
    // the first wait would never end.
    auto server = std::async(std::launch::async, [&] { return peer::sendJobPageInfoRequest(peerEnd, version, fields); });
    auto object = pending.get();
    ASSERT_TRUE(object);
    std::string jobId;
    int32_t limit = 0;
    uint16_t analyse = 0;
    EXPECT_EQ(object->getJobPageInfoRequest(jobId, limit, analyse), trans::kDone);
    // Waiting for the peer here also ends its use of peerEnd and of the loop's version, which its
    // lambda holds by reference, before the next round connects again.
    const auto ack = server.get();
    ASSERT_TRUE(ack);
    EXPECT_EQ(*ack, std::make_pair(1, 0));
    // Version 2 still returns kDone, so a caller recognises it by the job id that stayed empty.
    EXPECT_EQ(jobId, version == 1 ? "J-1" : "");
    if (version == 1) {
      EXPECT_EQ(limit, 30);
      EXPECT_EQ(analyse, 1);
      EXPECT_EQ(object->serverAddress(), "127.0.0.1");
      EXPECT_EQ(object->serverPort(), 4711);
    }
  }
}

// The request announces how many counters follow, and these come in messages of their own. The
// same object can then send a reading back over the connection that brought the request.
TEST_F(ServerCommands, AnSnmpRequestBringsItsCountersAndCanBeAnsweredOnItsConnection) {
  const Fields fields = Fields()
                            .str("R-1")
                            .i32(5)
                            .i32(10)
                            .str("10.0.0.5")
                            .str("public")
                            .u16(1)
                            .str("127.0.0.1")
                            .u16(4712)
                            .u16(3)
                            .u8(1);
  const std::vector<Fields> counters = {Fields().str("1.3.6.1.1").u16(1), Fields().str("1.3.6.1.2").u16(2),
                                        Fields().str("1.3.6.1.3").u16(1)};
  struct Case {
    const char* name;
    size_t countersSent;
    int result;
  } cases[] = {{"all counters", 3, 0}, {"second counter missing", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies the first counters only: with countersSent = 1 the peer sends one of the three that
    // the request announces.
    const std::vector<Fields> sent(counters.begin(), counters.begin() + static_cast<ptrdiff_t>(c.countersSent));
    auto pending = connectPeer();
    auto server = std::async(std::launch::async, [&] {
      auto ack = peer::sendSnmpRequest(peerEnd, 1, fields, sent);
      // Ends the peer's sending direction, so the reader finds the end of the data instead of
      // waiting for the second counter. The other direction stays open.
      if (c.countersSent < counters.size()) peerEnd.shutdownWrite();
      return ack;
    });
    auto object = pending.get();
    ASSERT_TRUE(object);
    trans::SnmpRequest request;
    std::vector<trans::SnmpCounter> read;
    EXPECT_EQ(object->getSnmpRequest(request, &read), c.result);
    EXPECT_EQ(server.get(), std::make_pair(2, 0));
    EXPECT_EQ(request.requestId, "R-1");
    EXPECT_EQ(request.secondTime, 10);
    EXPECT_EQ(request.community, "public");
    // This is the announced number. The failing case expects it to be 3 as well, although read
    // then holds one counter: the request's fields and the counters already received are kept.
    EXPECT_EQ(request.counterCount, 3);
    EXPECT_EQ(request.mode, 1);
    EXPECT_EQ(object->serverPort(), 4712);
    ASSERT_EQ(read.size(), c.countersSent);
    // The failed case ends here; its list has one element, so read[1] below would be out of range.
    if (c.result != 0) continue;
    EXPECT_EQ(read[1], (trans::SnmpCounter{"1.3.6.1.2", 2}));

    // A single reading is answered on this connection, without a header.
    ASSERT_EQ(object->buildSnmpResult("R-1", 1, {{.oid = "1.3.6.1.1", .kind = 1, .reading = 65537, .text = ""}}),
              trans::kDone);
    // The answer comes as two batches, first the request id with the number of readings, then the
    // reading itself.
    auto head = peerEnd.readBatch();
    auto value = peerEnd.readBatch();
    ASSERT_TRUE(head && value);
    EXPECT_EQ((*head)[0].payload, Fields().str("R-1").u8(1).u16(1).payload());
    // The reading travels as a 16-bit number: 65537 is 65536 + 1, so 1 arrives. The other 1 is the
    // kind.
    EXPECT_EQ((*value)[0].payload, Fields().u16(1).u16(1).str("").payload());
    EXPECT_TRUE(peerEnd.closedByPeer());
  }
}

// The block follows the fields and is answered twice: once for the announced length, before the
// data, and once for the outcome. Version 7 is read just like version 1.
TEST_F(ServerCommands, APrintDivertOfAnyVersionBringsItsBlock) {
  const Fields fields = Fields()
                            .str("J-1")
                            .u16(2)
                            .wstr(u"divert")
                            .wstr(u"out.prn")
                            .wstr(u"block.bin")
                            .str("127.0.0.1")
                            .u16(4713)
                            .i32(300);
  Bytes block(300);
  // The bytes count up and start again after 255, so byte 256 is 0 and the last one, 299, is 43. A
  // part of the block that is lost or out of place changes the comparison.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
  struct Case {
    uint16_t version;
    size_t sent;
    int result;
  } cases[] = {{1, 300, 0}, {7, 300, 0}, {1, 150, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    SCOPED_TRACE(c.sent);
    auto pending = connectPeer();
    auto server =
        std::async(std::launch::async, [&] { return peer::sendPrintDivert(peerEnd, c.version, fields, block, c.sent); });
    auto object = pending.get();
    ASSERT_TRUE(object);
    trans::PrintDivert divert;
    // Old content in the caller's block must not survive: success replaces it with the 300 bytes
    // and failure empties it.
    divert.block = {9, 9};
    EXPECT_EQ(object->getPrintDivert(divert), c.result);
    const peer::BlockOutcome outcome = server.get();
    // The acknowledgement is the low byte of the announced length: 300 - 256 = 44. It is the same
    // when 150 bytes follow, since it is sent before the block is complete.
    EXPECT_EQ(outcome.acknowledgement, uint8_t{300 & 0xFF});
    EXPECT_EQ(divert.jobId, "J-1");
    EXPECT_EQ(divert.mode, 2);
    EXPECT_EQ(divert.targetFileName, u"out.prn");
    EXPECT_EQ(divert.blockFileName, u"block.bin");
    EXPECT_EQ(object->serverPort(), 4713);
    if (c.result == 0) {
      EXPECT_EQ(outcome.finalAnswer, uint8_t{1});
      EXPECT_EQ(divert.block, block);
      EXPECT_EQ(divert.blockLength, 300u);
    } else {
      // A block cut short is answered with 2 instead of 1, and the 150 bytes that did arrive are
      // dropped. The other fields stay filled, as the checks above hold for both outcomes.
      EXPECT_EQ(outcome.finalAnswer, uint8_t{2});
      EXPECT_TRUE(divert.block.empty());
      EXPECT_EQ(divert.blockLength, 0u);
    }
  }
}

// The command names a port and a token. The status goes to that port as a request of its own, so a
// second server stands ready to receive it.
TEST_F(ServerCommands, ClientStatusIsAnsweredOnANewConnectionToThePeer) {
  peer::TestServer answers;
  auto object = command(43, 1, Fields().u16(answers.port()).str("token-1"));
  ASSERT_EQ(object->sendClientStatus(1, "", "9.9.1", 11, 22, 33, -4), trans::kDone);
  EXPECT_EQ(object->transport(), nullptr);
  const peer::Request status = answers.request(0);
  EXPECT_EQ(status.command, 44);
  EXPECT_EQ(status.version, 1);
  // The token from the command is repeated at the end, behind the four numbers, which lets the
  // receiver match the status to its question.
  EXPECT_EQ(status.data()->payload,
            Fields().u16(1).str("").str("9.9.1").i32(11).i32(22).i32(33).i32(-4).str("token-1").payload());

  object = command(43, 2, Fields().u16(answers.port()).str("token-2"));
  EXPECT_EQ(object->sendClientStatus(1, "", "9.9.1", 0, 0, 0, 0), trans::kNoData);
  object = command(43, 1, Fields().u16(peer::closedPort()).str("token-3"));
  EXPECT_EQ(object->sendClientStatus(1, "", "9.9.1", 0, 0, 0, 0), trans::kFailed);
  // The count is still 1: neither the refused version nor the closed port has brought another
  // request to this server.
  EXPECT_EQ(answers.requests().size(), 1u);
}

}  // namespace
