/*
 * Exercises both directions of the command protocol over loopback sockets. In the Listening tests
 * a scripted peer connects and writes a command, next() hands back the object that the listener
 * made of it, and the test parses the fields and may answer on the same connection. The
 * RequestPattern test turns this round: a CHUXCommClass sends requests to a test server whose
 * script answers, stays short or closes. Fields carry no names on the wire, so the order in which
 * a test writes them has to match the order in which the code reads them.
 */
#include "common/trans/chux_comm_class.h"

#include <algorithm>
#include <future>
#include <thread>

#include "test_server/test_server.h"
#include "listening_fixture.h"
#include "trans_fixture.h"

namespace {

using transtest::connectWhenListening;
using transtest::Listening;
using peer::Bytes;
using peer::Fields;
using trans::CHUXCommClass;
using transtest::LogRecorder;

TEST_F(Listening, EachConnectionBecomesACommandObjectWithItsHeader) {
  for (bool withHeader : {true, false}) {
    for (uint16_t command : {3, 12}) {
      peer::Connection c;
      // The header is read at accept in one mode and on demand in the other. Both modes must give
      // the same command and version.
      auto object = next(withHeader, [&](peer::Connection& p) { sendCommand(p, command, 1, Fields().str("J-1")); }, &c);
      ASSERT_TRUE(object);
      EXPECT_EQ(object->getCommand(), command);
      EXPECT_EQ(object->getVersion(), 1);
      EXPECT_EQ(object->transport()->getVersion(), 1);
      EXPECT_EQ(object->getPeerAddress(), "127.0.0.1");
      // Reading the header must not use up the data message behind it, so the command's field is
      // still there to be fetched.
      auto data = object->transport()->getMessageIX(trans::kDataMessage);
      ASSERT_TRUE(data);
      EXPECT_EQ(data->readString(), "J-1");
    }
  }
  EXPECT_TRUE(listener.isListening());
}

TEST_F(Listening, ASilentPeerGetsTheReplyTextAndTheCommandReadsMinusOne) {
  peer::Connection c;
  auto object = next(false, [](peer::Connection&) {}, &c);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->getCommand(), -1);  // after the shortened header wait
  EXPECT_EQ(object->transport(), nullptr);
  const Bytes reply = c.readUntilClose();
  // The length is given because the reply ends in a NUL: 18 characters and the NUL make 19 bytes.
  // Built from the literal alone, the string would stop before the NUL and the comparison would
  // fail.
  EXPECT_EQ(std::string(reply.begin(), reply.end()), std::string("Velmora Client 9.9\0", 19));
  EXPECT_EQ(object->getCommand(), -1);
  // The transport is gone by now, so the address can no longer be asked of the connection and the
  // fixed text stands in.
  EXPECT_EQ(object->getPeerAddress(), "error");

  // With the header read at accept, such a connection is not handed out.
  EXPECT_EQ(next(true, [](peer::Connection&) {}), nullptr);
}

TEST_F(Listening, ABatchWithoutAHeaderOrWithABadMessageIsNoCommand) {
  LogRecorder log;
  listener.setLog(log.callback());
  Bytes countTwo = peer::encodeBatch({peer::commandHeader(3, 1)});
  // The first byte of a batch holds its message count. Setting it to 2 announces a second message
  // that is not in the bytes.
  countTwo[0] = 2;
  const std::vector<Bytes> wires = {peer::encodeBatch({Fields().u8(1).message()}),
                                    peer::encodeBatch({Fields().u8(1).message(0)}), countTwo};
  for (const Bytes& wire : wires) {
    auto object = next(false, [&](peer::Connection& p) { p.write(wire); });
    ASSERT_TRUE(object);
    // The first two batches hold a message that is no command header, so they read -1. The third
    // starts with a complete header for command 3, which stays valid although the message after it
    // is absent.
    EXPECT_EQ(object->getCommand(), wire == countTwo ? 3 : -1);
  }
  // The message that did not fit is logged; the header before it counts.
  EXPECT_TRUE(log.has("Fniss... (Reading out of scope)")) << log.all();
}

TEST_F(Listening, StopWakesAWaitingCallAndEndsTheListener) {
  auto pending = std::async(std::launch::async, [&] { return listener.getConnection(false, ""); });
  connectWhenListening(port).close();  // listening has started
  // The first connection has to be collected before the next call. Otherwise that call could
  // return it at once instead of waiting for stop().
  auto first = pending.get();
  pending = std::async(std::launch::async, [&] { return listener.getConnection(false, ""); });
  // Gives the other thread time to enter its wait. Should stop() come first, the result is still
  // null, but the waking would not have been exercised.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  listener.stop();
  EXPECT_EQ(pending.get(), nullptr);
  bool listening = true;
  EXPECT_EQ(listener.getConnection(false, "", &listening), nullptr);
  // The flag stays true, which lets a caller tell a stopped listener from a port that could not be
  // bound.
  EXPECT_TRUE(listening);
}

TEST_F(Listening, ATakenPortIsReportedOrWaitedFor) {
  trans::CTrans occupant;
  const uint16_t taken = peer::listenablePort();
  ASSERT_EQ(occupant.listen("127.0.0.1", taken, ""), trans::kListening);
  EXPECT_EQ(occupant.unknownCommandReply(), "HUX - Unknown command\n");
  trans::CTrans second;
  EXPECT_EQ(second.listen("127.0.0.1", taken, ""), trans::kBindFailed);
  // An address that cannot be parsed gives the same code as a taken port, so the caller cannot
  // tell the two apart by the result.
  EXPECT_EQ(second.listen("not an address", taken, ""), trans::kBindFailed);

  CHUXListener reporting("127.0.0.1", taken, "");
  bool listening = true;
  // With a flag to report through, a taken port makes the call return null at once and sets the
  // flag to false. The call without a flag, further down, keeps waiting for the port instead.
  EXPECT_EQ(reporting.getConnection(false, "", &listening), nullptr);
  EXPECT_FALSE(listening);

  CHUXListener waiting("127.0.0.1", taken, "");
  auto pending = std::async(std::launch::async, [&] { return waiting.getConnection(false, ""); });
  // Long enough for the waiting listener to meet the taken port before the occupant lets go of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  occupant.closeConnection();
  peer::Connection c = connectWhenListening(taken);
  EXPECT_TRUE(pending.get());
}

TEST(ListenerSetUp, RefusesAnEmptyHostAndNeverListensOnPortZero) {
  try {
    CHUXListener bad("", 1, "");
    // Reached only if the constructor returns. It records a failure, since a try block without a
    // throw would otherwise pass unnoticed.
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "CHUXListener server name cannot be empty!");
  }
  LogRecorder log;
  CHUXListener zero("127.0.0.1", 0, "");
  zero.setLog(log.callback());
  bool listening = true;
  EXPECT_EQ(zero.getConnection(false, "", &listening), nullptr);
  // Port 0 is not reported as a failed bind: the flag stays true and the reason is found only in
  // the log.
  EXPECT_TRUE(listening);
  EXPECT_FALSE(zero.isListening());
  EXPECT_TRUE(log.has("CHUXListener::getConnection Trying to listen on a 0 port")) << log.all();
}

TEST_F(Listening, PrintRequestFieldsArriveByVersion) {
  // Builds the fields that a sender of the given version would write. Each version keeps the
  // earlier fields and appends its own, so version 7 sends the base part and the additions of 2,
  // 3, 4, 6 and 7.
  auto fields = [](uint16_t version) {
    Fields f;
    f.wstr(u"user").wstr(u"DOM").wstr(u"doc").str("Q").str("C").str("D").str("K").str("").str("");
    f.u16(5).i32(10).i32(0).u16(1).u16(0).u16(9).wstr(u"de-DE");
    if (version >= 2) f.i32(3).i32(77).i32(0).str("boot").u8(0);
    if (version >= 3) f.wstr(u"model");
    if (version >= 4) f.wstr(u"PC").wstr(u"note");
    if (version >= 6) f.u8(1);
    if (version >= 7) f.u8(3);
    if (version >= 8) f.str("pass").u8(1).i32(-4).wstr(u"wide");
    if (version >= 10) f.u16(0).u16(2).u16(0);
    if (version >= 11) f.u8(1);
    return f;
  };
  // The lowest version, one in the middle and the highest used here. At 7 productType and
  // requestKind are read from the wire, while the fields added from 8 on must show their defaults.
  for (uint16_t version : {1, 7, 11}) {
    SCOPED_TRACE(version);
    peer::Connection c;
    auto object = next(true, [&](peer::Connection& p) { sendCommand(p, 1, version, fields(version)); }, &c);
    ASSERT_TRUE(object);
    trans::PrintRequest r;
    ASSERT_EQ(object->parsePrintRequest(r), trans::kDone);
    EXPECT_EQ(r.version, version);
    EXPECT_EQ(r.userName, u"user");
    EXPECT_EQ(r.localeName, u"de-DE");
    EXPECT_EQ(r.clientMode, 5);
    EXPECT_EQ(r.productType, version >= 6 ? 1 : 0);
    EXPECT_EQ(r.requestKind, version >= 7 ? 3 : 0);
    EXPECT_EQ(r.passThroughFlag2, version >= 8 ? -4 : 0);
    // Below version 10 this pair reads 5 and 1, numbers that the base part also carries. From
    // version 10 on it takes the 0 and 2 sent for it.
    EXPECT_EQ(r.version10First, version >= 10 ? 0 : 5);
    EXPECT_EQ(r.version10Second, version >= 10 ? 2 : 1);
    EXPECT_EQ(r.requestGuestPrint, version >= 11);
    ASSERT_EQ(object->sendPrintRequestResult(0, "U-1"), trans::kDone);
    // Sending the result ends the exchange: the object gives up its transport, while the peer can
    // still read the answer that was written.
    EXPECT_EQ(object->transport(), nullptr);
    auto answer = c.readBatch();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 1u);
    peer::FieldReader reader((*answer)[0]);
    EXPECT_EQ(reader.u16(), 0);
    EXPECT_EQ(reader.str(), "U-1");
  }

  auto old = next(true, [&](peer::Connection& p) { sendCommand(p, 1, 0, fields(1)); });
  trans::PrintRequest r;
  // An unsupported version throws, whereas a header without a data message, tested next, returns
  // kNoData. Callers have to handle both.
  EXPECT_THROW(old->parsePrintRequest(r), trans::ProtocolError);
  auto bare = next(true, [&](peer::Connection& p) { p.writeBatch({peer::commandHeader(1, 11)}); });
  EXPECT_EQ(bare->parsePrintRequest(r), trans::kNoData);
}

TEST_F(Listening, SessionRequestTextsOfLaterVersionsAreTakenOnlyWhenSent) {
  auto fields = [](int extraTexts) {
    Fields f;
    f.wstr(u"user").wstr(u"DOM").wstr(u"auto").wstr(u"en-US").i32(2).i32(5).i32(0).str("2024").u8(1);
    f.i32(1920).i32(1080).str("en-US").str("9.9").str("ID");
    for (int i = 0; i < extraTexts; ++i) f.str("extra" + std::to_string(i + 2));
    return f;
  };
  struct Case {
    uint16_t version;
    int sent;
    // The second row is the telling one: version 2 without its extra text still parses, and the
    // field stays unset. So a text is taken by its presence, not by the version alone.
    bool second, third;
  } cases[] = {{1, 0, false, false}, {2, 0, false, false}, {2, 1, true, false}, {3, 2, true, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.version);
    peer::Connection c;
    auto object = next(true, [&](peer::Connection& p) { sendCommand(p, 27, k.version, fields(k.sent)); }, &c);
    ASSERT_TRUE(object);
    trans::SessionRequest r;
    ASSERT_EQ(object->parseSessionRequest(r), trans::kDone);
    EXPECT_EQ(r.peerAddress.toString(), "127.0.0.1");
    EXPECT_EQ(r.screenHeight, 1080);
    EXPECT_EQ(r.clientUniqueId, "ID");
    EXPECT_EQ(r.version2Text.has_value(), k.second);
    EXPECT_EQ(r.version3Text.has_value(), k.third);
    ASSERT_EQ(object->sendSessionReply("token"), trans::kDone);
    auto answer = c.readBatch();
    ASSERT_TRUE(answer);
    EXPECT_EQ(peer::FieldReader((*answer)[0]).str(), "token");
  }
}

class RequestPattern : public transtest::ShortWaits {};

TEST_F(RequestPattern, ResultsAndLogLinesFollowEachWayOut) {
  peer::TestServer server;
  server.on(59, peer::Script{.answers = {{Fields().u8(0).message()}}});
  server.on(60, peer::Script{.closeAtOnce = true});
  server.on(61, peer::Script{.answers = {{Fields().message()}}});
  const std::string m = "CHUXCommClass::sendPrintRequest";
  struct Case {
    const char* name;
    uint16_t port;
    uint16_t command;
    bool answered;
    size_t textSize;
    int result;
    std::vector<std::string> logs;
  } cases[] = {
      {"answered", server.port(), 59, true, 3, 0, {}},
      {"closed port", peer::closedPort(), 59, true, 3, 2, {m + " openConnection failed"}},
      {"no answer", server.port(), 60, true, 3, 2, {m + " getMessages failed", m + " getMessageIX failed"}},
      {"short answer", server.port(), 61, true, 3, 2, {m + " exception: Reading outside scope"}},
      {"sent, no answer expected", server.port(), 60, false, 3, 0, {}},
      {"batch too large to send", server.port(), 60, false, 130000, 2, {m + " sendMessages failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder log;
    CHUXCommClass object("127.0.0.1", c.port);
    uint8_t known = 0xFF;
    CHUXCommClass::Request request{.method = "sendPrintRequest", .command = c.command, .version = 1};
    request.writeFields = [&](trans::CTransMessage& data) {
      // The text has exactly textSize characters and ends in J-9, so textSize must be at least 3,
      // as the subtraction is unsigned. The size 130000 adds a second string of 64465 characters,
      // and sending must then fail.
      data.writeString(std::string(c.textSize - 3, 'J') + "J-9");
      if (c.textSize > 65535) data.writeString(std::string(c.textSize - 65535, 'K'));
    };
    // Whether readAnswer is set decides if the request waits. Command 60 closes at once in both of
    // its small rows: the one that waits gives 2, the other is done after sending and gives 0.
    if (c.answered) request.readAnswer = [&](trans::CTransMessage& answer) { known = answer.readByte(); };
    EXPECT_EQ(object.request(request, log.callback()), c.result);
    for (const std::string& line : c.logs) {
      const transtest::LogLine* found = log.find(line);
      ASSERT_NE(found, nullptr) << line << "\n" << log.all();
      EXPECT_EQ(found->code, 0);
      EXPECT_EQ(found->level, trans::LogLevel::Warning);
    }
    if (c.result == 0 && c.answered) {
      // The variable started as 0xFF, so a 0 proves that the answer was really read.
      EXPECT_EQ(known, 0);
    }
  }
  // The server recorded the request's fields as sent.
  const auto requests = server.requests();
  const auto answered = std::find_if(requests.begin(), requests.end(), [](const peer::Request& r) { return r.command == 59; });
  ASSERT_NE(answered, requests.end());
  EXPECT_EQ(answered->version, 1);
  EXPECT_EQ(peer::FieldReader(*answered->data()).str(), "J-9");

  // Without a callback nothing is logged and the result is the same.
  CHUXCommClass quiet("127.0.0.1", peer::closedPort());
  EXPECT_EQ(quiet.request({.method = "jobExistOnServer", .command = 59, .version = 1}), 2);
}

}  // namespace
