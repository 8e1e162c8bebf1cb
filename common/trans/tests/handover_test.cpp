// Hand-over of a held job between two services on loopback: the ordering
// server (the test server) sends command 23 to the holding service A, A
// hands the job file to the hand-over point B and reports to the server.
#include <gtest/gtest.h>
#include <windows.h>

#include <future>
#include <random>

#include "common/file_helpers.h"
#include "common/trans/chux_comm_class.h"
#include "listening_fixture.h"
#include "test_server/server_side.h"
#include "support/wait.h"

namespace {

using peer::Bytes;
using peer::Fields;
using trans::CHUXCommClass;
using transtest::LogRecorder;

void writeFile(const std::u16string& path, const Bytes& content) {
  // CREATE_ALWAYS empties an existing file, which a later test uses to turn the job file into one
  // of zero bytes. A failed ASSERT ends only this helper, not the test that called it.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
  ASSERT_TRUE(CloseHandle(h));
}

Bytes noise(size_t size) {
  // The fixed seed gives the same bytes in each run. Values from 0 to 39 need fewer than six bits
  // each, which leaves a packed copy room to be smaller than the original.
  std::mt19937 random(11);
  Bytes b(size);
  for (uint8_t& v : b) v = static_cast<uint8_t>(random() % 40);
  return b;
}

// What the hand-over point did with one ticket.
struct PointResult {
  // The -1 marks a step that was not reached, so a point that stopped early cannot look like one
  // that returned a result.
  int ticket = -1;
  int file = -1;
  std::string jobId;
  std::string serverAddress;
  uint16_t serverPort = 0;
  std::u16string userName, documentName;
  bool packed = false;
};

class HandOver : public transtest::ShortWaits {
 protected:
  void SetUp() override {
    ShortWaits::SetUp();
    // The defaults are read back after the base has set its own, so only reportRetry changes. It
    // is the first pause between reports, which the retry test measures.
    trans::Timeouts t = trans::defaultTimeouts();
    t.reportRetry = std::chrono::milliseconds(50);
    trans::setDefaultTimeouts(t);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Copying char by char widens the name correctly because test names are plain ASCII.
    const std::u16string suffix(name.begin(), name.end());
    holding = u"C:\\held-" + suffix + u"\\";
    point = u"C:\\point-" + suffix + u"\\";
    // The call fails for a folder that already exists, so each test needs its two folders to be
    // new.
    ASSERT_TRUE(CreateDirectoryW(holding.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(point.c_str(), nullptr));
    jobFile = holding + u"J-7.dat";
    writeFile(jobFile, content);
  }

  // The hand-over point serves one ticket, accepting or refusing it; it
  // listens once this returns, so that a hand-over ordered next finds it.
  std::future<PointResult> servePoint(uint8_t accept) {
    // The listener's call blocks until a sender connects, so it runs beside the test. A future
    // from std::async waits in its destructor, so a test in which no sender ever comes would hang
    // there.
    auto served = std::async(std::launch::async, [this, accept] {
      PointResult r;
      auto b = pointListener.getConnectionWithHeader(false, "");
      if (!b || b->getCommand() != 24) return r;
      uint32_t size = 0;
      // The ticket has to be read first. It fills the job id from which the target name is made,
      // and the pack flag that is asked for next.
      r.ticket = b->getHandOverTicket(r.jobId, size);
      r.packed = b->handOverPacked();
      const std::u16string target = point + std::u16string(r.jobId.begin(), r.jobId.end()) + u".velmora.h";
      r.file = b->getHandOverTicketFile(accept, target, r.serverAddress, r.serverPort, r.userName, r.documentName,
                                        pointLog.callback());
      return r;
    });
    EXPECT_TRUE(testsupport::eventually([this] { return pointListener.isListening(); }));
    return served;
  }

  // The ordering server's command 23 to the holding service, read there.
  std::unique_ptr<CHUXCommClass> orderHandOver(const std::string& jobId, uint8_t pack, uint16_t pointPort) {
    // The holding service must be waiting in another thread, since this thread plays the ordering
    // server and writes the command.
    auto pending = std::async(std::launch::async, [this] { return holdingListener.getConnectionWithHeader(); });
    peer::Connection order = transtest::connectWhenListening(holdingPort);
    // The fields are the job id, the hand-over point's address and port, the port for the report
    // and the pack flag. The reader takes them in this order.
    peer::sendCommand(order, 23, 1, Fields().str(jobId).str("127.0.0.1").u16(pointPort).u16(server.port()).u8(pack));
    auto a = pending.get();
    EXPECT_TRUE(a);
    // EXPECT_TRUE does not stop the function, so the null pointer is handed back instead of being
    // used below.
    if (!a) return a;
    std::string read;
    EXPECT_EQ(a->getHandOverRequest(read), trans::kDone);
    EXPECT_EQ(read, jobId);
    // Reading the order ends its connection. The address and the report port must therefore be
    // kept in the object, because the report goes out on a new connection.
    EXPECT_EQ(a->transport(), nullptr);
    EXPECT_EQ(a->orderingServerAddress(), "127.0.0.1");
    EXPECT_EQ(a->handOverReplyPort(), server.port());
    // Without retries each hand-over leaves one report at the server, so the index given to
    // expectReport stays in step with the cases.
    a->setRetryCount(0);
    return a;
  }

  // The server's record of command 25.
  void expectReport(size_t index, uint16_t code, const std::string& jobId = "J-7") {
    const peer::Request r = server.request(index);
    EXPECT_EQ(r.command, 25);
    EXPECT_EQ(r.version, 1);
    ASSERT_NE(r.data(), nullptr);
    // The whole payload is compared, so a field added, left out or moved in command 25 fails here.
    EXPECT_EQ(r.data()->payload, Fields().u16(code).str(jobId).str("127.0.0.1").payload());
  }

  const Bytes content = noise(60000);
  std::u16string holding, point, jobFile;
  peer::TestServer server;
  // The ports must be declared before the listeners, because members are initialised in order of
  // declaration and the listeners are built from them.
  uint16_t holdingPort = peer::listenablePort();
  uint16_t pointPort = peer::listenablePort();
  CHUXListener holdingListener{"127.0.0.1", holdingPort, ""};
  CHUXListener pointListener{"127.0.0.1", pointPort, ""};
  LogRecorder holdingLog, pointLog;
};

TEST_F(HandOver, TheJobFileReachesTheHandOverPointPackedOrNot) {
  server.on(25, peer::Script{});
  struct Case {
    const char* name;
    uint8_t pack;
    uint8_t accept;
    int holdingResult;
    uint16_t code;
  } cases[] = {{"unpacked", 0, 1, 0, trans::HANDOVER_OK},
               {"packed", 1, 1, 0, trans::HANDOVER_OK},
               {"refused", 0, 0, 1, trans::HANDOVER_TRANSFER_DENIED}};
  size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string arrived = point + u"J-7.velmora.h";
    // Removes what the previous case delivered. Otherwise the refused case could find an old file
    // where none may be.
    DeleteFileW(arrived.c_str());
    // The point has to be listening before the order goes out, as the holding service connects to
    // it during sendHandOverTicketFile.
    auto b = servePoint(c.accept);
    auto a = orderHandOver("J-7", c.pack, pointPort);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->sendHandOverTicketFile(jobFile, u"anna", u"Report", holdingLog.callback()), c.holdingResult)
        << holdingLog.all();
    const PointResult r = b.get();
    EXPECT_EQ(r.ticket, trans::kDone);
    // A refusal is a proper outcome for the point, so it returns kDone there too. The holding side
    // returns 1 and reports HANDOVER_TRANSFER_DENIED.
    EXPECT_EQ(r.file, trans::kDone) << pointLog.all();
    EXPECT_EQ(r.packed, c.pack == 1);
    EXPECT_EQ(r.serverAddress, "127.0.0.1");
    EXPECT_EQ(r.serverPort, server.port());
    EXPECT_EQ(r.userName, u"anna");
    EXPECT_EQ(r.documentName, u"Report");
    // The server keeps the reports of all cases, so the index moves on with each of them.
    expectReport(index++, c.code);
    EXPECT_EQ(transtest::readWholeFile(arrived), c.accept ? content : Bytes());
    // Packing goes through a .cab file beside the job file on either side. Neither may be left
    // over, whichever case ran.
    EXPECT_FALSE(fileExists(arrived + u".cab"));
    EXPECT_FALSE(fileExists(jobFile + u".cab"));
    EXPECT_TRUE(fileExists(jobFile));  // the holding service keeps the job
  }
  EXPECT_TRUE(holdingLog.has("CHUXCommClass::sendHandOverTicketFile handover point refused to receive file transfer "
                             "(HANDOVER_TRANSFER_DENIED)"))
      << holdingLog.all();
}

TEST_F(HandOver, FailuresBeforeTheTransferAreReportedWithTheirCodes) {
  server.on(25, peer::Script{});
  struct Case {
    const char* name;
    std::u16string file;
    uint16_t pointPort;
    int result;
    uint16_t code;
    std::string log;
  } cases[] = {
      {"job not held", u"", 0, 1, trans::HANDOVER_NO_TICKET_FILE,
       "CHUXCommClass::sendHandOverTicketFile print job not found on client (HANDOVER_NO_TICKET_FILE)"},
      {"job file missing", u"C:\\nowhere\\J-7.dat", 0, 2, trans::HANDOVER_TICKET_FILE_UNREADABLE,
       "CHUXCommClass::sendHandOverTicketFile unable to open print job file (HANDOVER_NO_TICKET_FILE)"},
      {"point unreachable", jobFile, peer::closedPort(), 1, trans::HANDOVER_UNREACHABLE,
       "CHUXCommClass::sendHandOverTicketFile openConnection failed"},
  };
  size_t index = 0;
  // The first two cases fail before a connection to the point is tried, so port 0 will do for
  // them. The result alone does not name the cause, since 1 stands for both a job not held and an
  // unreachable point, but the reported code does.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder log;
    auto a = orderHandOver("J-7", 0, c.pointPort);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->sendHandOverTicketFile(c.file, u"anna", u"Report", log.callback()), c.result);
    EXPECT_TRUE(log.has(c.log)) << log.all();
    // The ordering server hears about a failure even though no file was sent, so it is not left
    // waiting for the job.
    expectReport(index++, c.code);
  }
}

TEST_F(HandOver, TheOutcomeSaysWhetherTheJobFileIsThere) {
  server.on(25, peer::Script{});
  // A hand-over point that takes the file and then says it did not keep it.
  peer::Listener fakePoint;
  auto refusing = std::async(std::launch::async, [&] {
    peer::Connection c = fakePoint.accept();
    auto ticket = c.readBatch();
    // The 1 accepts the ticket, and the 0 after the file says that it was not kept. Between them
    // the file transfer has answers of its own, so success there does not settle the hand-over.
    c.writeBatch({Fields().u8(1).message()});
    auto file = peer::receiveFile(c);
    c.writeBatch({Fields().u8(0).message()});
    c.readUntilClose();
    return file;
  });
  auto a = orderHandOver("J-7", 0, fakePoint.port());
  // The result is kDone because the exchange ran to its end and was reported. The point's verdict
  // is found only in the reported code and the log.
  EXPECT_EQ(a->sendHandOverTicketFile(jobFile, u"anna", u"Report", holdingLog.callback()), trans::kDone);
  const auto received = refusing.get();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->name, u"");  // the hand-over sends no name
  EXPECT_EQ(received->content, content);
  expectReport(0, trans::HANDOVER_FAIL);
  EXPECT_TRUE(holdingLog.has("CHUXCommClass::sendHandOverTicketFile failed (HANDOVER_FAIL)")) << holdingLog.all();

  // A packed ticket whose file is no cabinet of the job: the point answers
  // 0 and keeps nothing.
  auto b = servePoint(1);
  peer::Connection sender = transtest::connectWhenListening(pointPort);
  // The ticket announces 5 bytes and sets the pack flag, and the five letters of the file match
  // the size. So the transfer itself succeeds with 1, and only the unpacking can fail.
  peer::sendCommand(sender, 24, 2, Fields().str("J-8").i32(5).str("127.0.0.1").u16(1).wstr(u"u").wstr(u"d").u8(1));
  auto answer = sender.readBatch();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)[0].payload, Bytes{1});
  EXPECT_EQ(peer::sendFile(sender, u"", Bytes{'h', 'e', 'l', 'l', 'o'}).finalAnswer, uint8_t{1});
  auto outcome = sender.readBatch();
  ASSERT_TRUE(outcome);
  EXPECT_EQ((*outcome)[0].payload, Bytes{0});
  const PointResult r = b.get();
  EXPECT_EQ(r.file, trans::kNoData);
  EXPECT_FALSE(fileExists(point + u"J-8.velmora.h"));
  EXPECT_FALSE(fileExists(point + u"J-8.velmora.h.cab"));
  EXPECT_TRUE(pointLog.has("CHUXCommClass::getHandOverTicketFile failed")) << pointLog.all();

  // An empty job file cannot be sent: the holding service gives up at once
  // instead of waiting for an outcome that cannot come.
  writeFile(jobFile, {});
  auto empty = servePoint(1);
  // sendFile refuses a file of zero bytes before sending anything, so the point never gets the
  // content it accepted and ends with kNoData.
  auto again = orderHandOver("J-7", 0, pointPort);
  EXPECT_EQ(again->sendHandOverTicketFile(jobFile, u"anna", u"Report", holdingLog.callback()), trans::kDone);
  EXPECT_EQ(empty.get().file, trans::kNoData);
  // This is the second report, hence index 1. The ticket written by hand above came from no
  // holding service and caused none.
  expectReport(1, trans::HANDOVER_FAIL);
  EXPECT_FALSE(fileExists(point + u"J-7.velmora.h"));
}

TEST_F(HandOver, TicketsAreReadByVersionAndTheirJobIdMustBeAPlainName) {
  struct Case {
    const char* name;
    uint16_t version;
    std::string jobId;
    bool packFlagSent;
    int result;
  } cases[] = {{"version 1 has no pack flag", 1, "J-1", false, 0},
               {"version 2", 2, "J-2", true, 0},
               {"version 3", 3, "J-3", true, 2},
               {"job id with a path", 2, "..\\x", true, 2},
               {"job id with a slash", 2, "a/b", true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fields ticket = Fields().str(c.jobId).i32(10).str("10.0.0.1").u16(7).wstr(u"u").wstr(u"d");
    // Version 1 ends after the document name and counts as not packed. Version 3 is refused
    // although its fields are laid out like those of version 2.
    if (c.packFlagSent) ticket.u8(1);
    auto pending = std::async(std::launch::async, [this] { return pointListener.getConnectionWithHeader(); });
    peer::Connection sender = transtest::connectWhenListening(pointPort);
    peer::sendCommand(sender, 24, c.version, ticket);
    auto b = pending.get();
    ASSERT_TRUE(b);
    // The values set here must not survive a refused ticket: the job id comes back empty and the
    // size as 0, so a caller cannot go on with old data.
    std::string jobId = "stale";
    uint32_t size = 99;
    EXPECT_EQ(b->getHandOverTicket(jobId, size), c.result);
    EXPECT_EQ(b->handOverPacked(), c.result == 0 && c.packFlagSent);
    EXPECT_EQ(jobId, c.result == 0 ? c.jobId : "");
    EXPECT_EQ(size, c.result == 0 ? 10u : 0u);
  }

  // Accepting into no file is a caller's fault.
  auto pending = std::async(std::launch::async, [this] { return pointListener.getConnectionWithHeader(); });
  peer::Connection sender = transtest::connectWhenListening(pointPort);
  peer::sendCommand(sender, 24, 2, Fields().str("J-1").i32(10).str("a").u16(7).wstr(u"u").wstr(u"d").u8(0));
  auto b = pending.get();
  std::string jobId, address;
  uint32_t size = 0;
  uint16_t port = 0;
  std::u16string user, document;
  ASSERT_EQ(b->getHandOverTicket(jobId, size), trans::kDone);
  // The ticket itself was read without trouble. It is the combination of accepting and giving no
  // target path that fails.
  EXPECT_EQ(b->getHandOverTicketFile(1, u"", address, port, user, document, pointLog.callback()), trans::kFailed);
  EXPECT_TRUE(pointLog.has("CHUXCommClass::getHandOverTicketFile exception: Bad input data")) << pointLog.all();

  // Nor does the holding side take a job id that is not a plain name.
  auto order = std::async(std::launch::async, [this] { return holdingListener.getConnectionWithHeader(); });
  peer::Connection server23 = transtest::connectWhenListening(holdingPort);
  peer::sendCommand(server23, 23, 1, Fields().str("..\\..\\x").str("127.0.0.1").u16(1).u16(2).u8(0));
  auto a = order.get();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->getHandOverRequest(jobId), trans::kFailed);
}

TEST_F(HandOver, AnUnansweredReportIsRetriedWithDoublingPauses) {
  // The server takes each report and closes without the acknowledgement
  // that the holding service waits for.
  server.on(25, peer::Script{.closeAtOnce = true});
  auto a = orderHandOver("J-7", 0, pointPort);
  ASSERT_TRUE(a);
  // With this set, a report counts as delivered only when the server acknowledges it. A connection
  // closed without an answer therefore leads to a retry.
  a->setHandoverAck(1);
  a->setRetryCount(2);
  EXPECT_EQ(a->sendHandOverRequestResult(trans::HANDOVER_OK, holdingLog.callback()), trans::kFailed);
  server.request(2);
  const auto attempts = server.requests();
  // A retry count of 2 means one first report and two repeats, so three in all.
  ASSERT_EQ(attempts.size(), 3u);
  using std::chrono::milliseconds;
  // The pause starts at the 50 ms set in SetUp and doubles to 100 ms. Only lower bounds are
  // checked, because a busy machine may take longer.
  EXPECT_GE(attempts[1].arrived - attempts[0].arrived, milliseconds(50));
  EXPECT_GE(attempts[2].arrived - attempts[1].arrived, milliseconds(100));
  EXPECT_TRUE(holdingLog.has("CHUXCommClass::sendHandOverRequestResult call retry 1")) << holdingLog.all();
  EXPECT_TRUE(holdingLog.has("CHUXCommClass::sendHandOverRequestResult call retry 2")) << holdingLog.all();
  EXPECT_FALSE(holdingLog.has("CHUXCommClass::sendHandOverRequestResult call retry 3")) << holdingLog.all();
  EXPECT_TRUE(holdingLog.has("CHUXCommClass::sendHandOverRequestResultFunc getMessageIX failed")) << holdingLog.all();

  // With the acknowledgement the first report is enough.
  server.on(25, peer::answerHandoverResult());
  EXPECT_EQ(a->sendHandOverRequestResult(trans::HANDOVER_OK, holdingLog.callback()), trans::kDone);
  server.request(3);
  // Three reports came from the first call, so a total of four shows that the acknowledged call
  // sent just one.
  EXPECT_EQ(server.requests().size(), 4u);

  // The setting is kept within 0..127: at least one report goes out.
  struct Setting {
    int value;
    // The kept value is an int8_t, so the limit has to be applied before narrowing. A plain
    // conversion would turn 255 into -1 and 256 into 0, whereas both must be kept as 127.
    int8_t kept;
  } settings[] = {{-1, 0}, {0, 0}, {2, 2}, {127, 127}, {255, 127}, {256, 127}};
  for (const Setting& s : settings) {
    a->setRetryCount(s.value);
    EXPECT_EQ(a->retryCount(), s.kept) << s.value;
  }
}

}  // namespace
