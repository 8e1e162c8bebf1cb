// The hand-over, message, page information, printer status, client status
// and divert commands on the client port of the running service, with the
// test server as the server, the hand-over point and the answers'
// receiver, and a fake tray client for the session.
#include <platform/paths.h>
#include <platform/system_settings.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>

#include "client/huxservice/tests/server_command_fixture.h"
#include "common/cabinet.h"
#include "common/tests/fake_tray_client.h"
#include "common/trans/records.h"
#include "common/tray_messages.h"
#include "support/postscript_document.h"
#include "test_server/page_info.h"

namespace {

using namespace cmdtest;
using peer::Bytes;
using peer::Fields;

Bytes readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Bytes noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

std::optional<uint8_t> answerByte(peer::Connection& c) {
  auto batch = c.readBatch();
  if (!batch || batch->empty() || batch->front().payload.size() != 1) return std::nullopt;
  return batch->front().payload[0];
}

// The request of the command among those the test server has had; the
// answers of one command travel on connections of their own, so their
// order of arrival is not fixed.
std::optional<peer::Request> requestFor(peer::TestServer& server, size_t count, uint16_t command) {
  for (size_t i = 0; i < count; ++i) server.request(i);  // each one handled
  for (const auto& r : server.requests())
    if (r.command == command) return r;
  return std::nullopt;
}

std::set<std::string> spoolEntries() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(spoolFolder())) names.insert(entry.path().filename().string());
  return names;
}

TEST_F(ServerCommands, AHandOverTicketForAConfiguredServerMakesAHeldJob) {
  // The ticket comes from the holding client, which is no server: the
  // server the ticket names is what counts.
  setText(kServerKey, u"ip", u"127.0.0.5");
  writeAll(spoolFolder() / "held-2.velmora.x", Bytes{1, 2, 3});
  const Bytes content = noise(70000, 3);
  // The holding client packs a job file as the one entry of a cabinet.
  writeAll(driveC() / "ho-5.velmora.h", content);
  ASSERT_TRUE(createCabinet("C:\\ho-5.velmora.h", "ho-5.velmora.h", "C:\\ho-5.cab"));
  const Bytes cabinet = readAll(driveC() / "ho-5.cab");
  startService();
  struct Case {
    const char* what;
    std::string jobId, orderedBy;
    std::optional<uint8_t> accept;
    uint8_t pack = 0;
  };
  const Case cases[] = {
      {"a configured server's ticket", "ho-1", "127.0.0.5", 1},
      {"the job handed over just now", "ho-1", "127.0.0.5", 0},
      {"a packed job file", "ho-5", "127.0.0.5", 1, 1},
      {"a job held already", "held-2", "127.0.0.5", 0},
      {"a server that is not configured", "ho-3", "10.9.9.9", 0},
      {"a job id that is a path", "..\\ho-4", "127.0.0.5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes& file = c.pack ? cabinet : content;
    peer::Connection point = peer::Connection::connectTo(port_);
    ASSERT_TRUE(peer::sendCommand(point, 24, 2,
                                  Fields()
                                      .str(c.jobId)
                                      .i32(static_cast<int32_t>(file.size()))
                                      .str(c.orderedBy)
                                      .u16(7000)
                                      .wstr(u"anna")
                                      .wstr(u"Report")
                                      .u8(c.pack)));
    const auto accept = answerByte(point);
    EXPECT_EQ(accept, c.accept);
    if (accept != 1) continue;
    const peer::FileOutcome sent = peer::sendFile(point, u"", file);
    EXPECT_EQ(sent.finalAnswer, 1);
    EXPECT_EQ(answerByte(point), 1);  // stored
    // The answer comes before the file is moved in and held: the next
    // ticket for the job is to find it held.
    EXPECT_TRUE(testsupport::eventually([&] { return fs::exists(spoolFolder() / (c.jobId + ".velmora.h")); }));
  }
  EXPECT_EQ(countEventsOnceWritten("Hand-over ticket refused: 10.9.9.9 is not a configured server (ho-3)"), 1u);
  stopService();
  EXPECT_EQ(readAll(spoolFolder() / "ho-1.velmora.h"), content);
  EXPECT_EQ(readAll(spoolFolder() / "ho-5.velmora.h"), content);
  EXPECT_TRUE(storeHolds("ho-5"));
  const auto job = storedJob("ho-1");
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->dataFilePath(), u"C:\\spool\\ho-1.velmora.h");
  EXPECT_EQ(job->userName(), u"anna");
  EXPECT_EQ(job->document(), u"Report");
  EXPECT_EQ(job->serverAddress(), u"127.0.0.5");
  EXPECT_EQ(job->serverPort(), 7000);
  EXPECT_EQ(readAll(spoolFolder() / "held-2.velmora.x"), (Bytes{1, 2, 3}));
  EXPECT_FALSE(storeHolds("ho-3"));
  // Nothing else arrived, and nothing of an incoming file is left.
  EXPECT_EQ(spoolEntries(), (std::set<std::string>{"held-2.velmora.x", "ho-1.velmora.h", "ho-5.velmora.h"}));
  EXPECT_FALSE(fs::exists(driveC() / "ho-4.velmora.h"));
}

TEST_F(ServerCommands, AnyAddressAlsoTakesTicketsOfServersThatAreNotConfigured) {
  // Behind address translation the holding client may know its server by
  // another address than this computer does.
  setDword(kRoot, u"AcceptServerCommandsFromAnyAddress", 1);
  startService();
  peer::Connection point = peer::Connection::connectTo(port_);
  ASSERT_TRUE(peer::sendCommand(
      point, 24, 2, Fields().str("ho-6").i32(3).str("10.9.9.9").u16(7000).wstr(u"anna").wstr(u"Report").u8(0)));
  EXPECT_EQ(answerByte(point), 1);
  EXPECT_EQ(peer::sendFile(point, u"", Bytes{7, 8, 9}).finalAnswer, 1);
  EXPECT_EQ(answerByte(point), 1);
  // The answer comes before the file is moved in and held.
  EXPECT_TRUE(testsupport::eventually([] { return fs::exists(spoolFolder() / "ho-6.velmora.h"); }));
  stopService();
  EXPECT_EQ(readAll(spoolFolder() / "ho-6.velmora.h"), (Bytes{7, 8, 9}));
}

TEST_F(ServerCommands, AHandOverRequestSendsTheHeldJobToTheHandOverPointAndReports) {
  const Bytes content = noise(50000, 4);
  writeAll(spoolFolder() / "held-4.velmora.x", content);
  // The test server is both the ordering server and the hand-over point.
  peer::TestServer server;
  auto received = std::make_shared<std::optional<peer::ReceivedFile>>();
  server.on(24, [received](peer::Exchange& e) {
    e.connection.writeBatch({Fields().u8(1).message()});
    *received = peer::receiveFile(e.connection);
    e.connection.writeBatch({Fields().u8(1).message()});
  });
  server.on(25, peer::answerHandoverResult());
  startService();
  auto order = [&](const std::string& jobId) {
    const uint16_t point = server.port(), replyTo = server.port();
    peer::Connection c =
        peer::sendCommand(port_, 23, 1, Fields().str(jobId).str("127.0.0.1").u16(point).u16(replyTo).u8(0));
    EXPECT_TRUE(c.closedByPeer());
  };
  auto report = [](uint16_t code, const std::string& jobId) {
    return Fields().u16(code).str(jobId).str("127.0.0.1").payload();
  };

  order("held-4");
  const auto ticket = requestFor(server, 2, 24);
  ASSERT_TRUE(ticket && ticket->data());
  EXPECT_EQ(ticket->version, 2);
  EXPECT_EQ(ticket->data()->payload, Fields()
                                         .str("held-4")
                                         .i32(static_cast<int32_t>(content.size()))
                                         .str("127.0.0.1")
                                         .u16(server.port())
                                         .wstr(u"")
                                         .wstr(u"")
                                         .u8(0)
                                         .payload());
  ASSERT_TRUE(*received);
  EXPECT_EQ((*received)->content, content);
  const auto done = requestFor(server, 2, 25);
  ASSERT_TRUE(done && done->data());
  EXPECT_EQ(done->data()->payload, report(trans::HANDOVER_OK, "held-4"));

  // A job this computer does not hold is reported without any ticket.
  order("unknown");
  const peer::Request missing = server.request(2);
  ASSERT_NE(missing.data(), nullptr);
  EXPECT_EQ(missing.command, 25);
  EXPECT_EQ(missing.data()->payload, report(trans::HANDOVER_NO_TICKET_FILE, "unknown"));
  stopService();
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(readAll(spoolFolder() / "held-4.velmora.x"), content);  // still held here
  EXPECT_TRUE(storeHolds("held-4"));
}

TEST_F(ServerCommands, AMessageRequestTellsTheTrayOfItsServerOrOfEveryServer) {
  constexpr DWORD kSession = 5;
  constexpr char kUnresolved[] = "VELMORA_CLIENT_MESSAGEREQUEST - unable to resolve serverip: ::1 error was: ";
  traytest::addSession(kSession, static_cast<uint32_t>(geteuid()));
  setText(kRoot + u"\\Servers\\north", u"ip", u"127.0.0.3");
  setDword(kRoot + u"\\Servers\\north", u"port", 7001);
  setText(kRoot + u"\\Servers\\far", u"ip", u"::1");  // does not resolve to IPv4
  setDword(kRoot + u"\\Servers\\far", u"port", 7002);
  struct Case {
    const char* what;
    const char16_t* mainIp;
    DWORD anyAddress;  // gets a sender that is no server past the check
    std::vector<std::u16string> told;
  };
  const Case cases[] = {
      {"from a server", u"127.0.0.1", 0, {u"main"}},
      {"from no server", u"127.0.0.2", 1, {u"far", u"main", u"north"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setText(kServerKey, u"ip", c.mainIp);
    setDword(kRoot, u"AcceptServerCommandsFromAnyAddress", c.anyAddress);
    const size_t unresolved = countEvents(kUnresolved);
    startService();
    traytest::FakeTrayClient tray(kSession, static_cast<int>(c.told.size()));
    EXPECT_TRUE(peer::sendCommand(port_, 26, 1, Fields().i32(kSession)).closedByPeer());
    std::vector<TrayMessage> expected;
    for (const auto& server : c.told) expected.push_back(encodeTrayRequest(TRAY_REQUEST_SERVER_MESSAGES, server));
    auto messages = tray.messages();
    std::sort(messages.begin(), messages.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(messages, expected);
    stopService();
    if (c.anyAddress) {
      EXPECT_EQ(countEvents(kUnresolved), unresolved + 1);
    }
  }
}

TEST_F(ServerCommands, ClientStatusIsAnsweredWithTheProductVersionAndFourValues) {
  setText(kRoot, u"productVersion", u"7.1.2");
  peer::TestServer server;
  // 5.2 is not among the versions that load the status library; on 10.0 the
  // stand-in library reports failure. Both give four zeros.
  const char* versions[] = {"5.2.3790", "10.0.19045"};
  size_t index = 0;
  for (const char* version : versions) {
    SCOPED_TRACE(version);
    platform::setSystemSetting("version", version);
    startService();
    EXPECT_TRUE(peer::sendCommand(port_, 43, 1, Fields().u16(server.port()).str("token-9")).closedByPeer());
    const peer::Request status = server.request(index++);
    ASSERT_NE(status.data(), nullptr);
    EXPECT_EQ(status.command, 44);
    EXPECT_EQ(status.version, 1);
    EXPECT_EQ(status.data()->payload,
              Fields().u16(1).str("").str("7.1.2").i32(0).i32(0).i32(0).i32(0).str("token-9").payload());
    stopService();
  }
}

TEST_F(ServerCommands, PageInformationFromTheJobsTextAndFromTheProbe) {
  // Three pages, three copies; one page grey, one grey but for a tinted
  // pixel, one in colour.
  const std::string postScript = testsupport::postScriptDocument(
      {testsupport::greyPage(), testsupport::greyPageWithATint(), testsupport::colourPage()},
      "%%BeginNonPPDFeature: NumCopies 3\n%%EndNonPPDFeature\n");
  writeFile(spoolFolder() / "pg-1.velmora.x", postScript);
  writeFile(spoolFolder() / "pg-2.velmora.x", "plain text, not PostScript\n");
  setText(kRoot, u"InstallDir", platform::windowsPath(fs::path(RENDERPROBE_PATH).parent_path()));
  peer::TestServer server;
  startService();
  size_t index = 0;
  auto ask = [&](const char* jobId, uint16_t analyse, int32_t timeLimit) {
    peer::Connection connection = peer::Connection::connectTo(port_);
    const auto ack = peer::sendJobPageInfoRequest(
        connection, 1, Fields().str(jobId).i32(timeLimit).u16(analyse).str("127.0.0.1").u16(server.port()));
    EXPECT_EQ(ack, std::make_pair(1, 0));
    return server.request(index++);
  };
  using Count = peer::PageCount;
  EXPECT_EQ(peer::readPageCount(ask("unknown", 0, 30)), (Count{"unknown", 0, 0, 3}));  // not held
  EXPECT_EQ(peer::readPageCount(ask("pg-1", 0, 30)), (Count{"pg-1", 3, 3, 0}));
  EXPECT_EQ(peer::readPageCount(ask("pg-2", 0, 30)), (Count{"pg-2", 0, 0, 2}));  // not PostScript

  using Probed = peer::ProbedPageCount;
  EXPECT_EQ(peer::readProbedPageCount(ask("pg-1", 1, 60000)), (Probed{"pg-1", 2, 2, 1, 1, 0}));
  // Not PostScript: the converter fails and the counts are none.
  EXPECT_EQ(peer::readProbedPageCount(ask("pg-2", 1, 60000)), (Probed{"pg-2", 0xFFFF, 0xFFFF, 0xFFFF, -4, 0}));
  stopService();
  EXPECT_EQ(readFile(spoolFolder() / "pg-1.velmora.x"), postScript);  // the held job is as it was
  EXPECT_TRUE(fs::is_empty(driveC() / "Windows" / "Temp"));
}

TEST_F(ServerCommands, APrintDivertWritesTheBlockAndTheJobFileAndAnswers55) {
  setText(kRoot, u"printDivertTargetDirectory", u"C:\\divert");
  fs::create_directories(driveC() / "divert" / "out");
  const Bytes job = noise(20000, 5), block = {'P', 'J', 'L', 0, 1};
  writeAll(spoolFolder() / "dv-1.velmora.h", job);
  peer::TestServer server;
  startService();
  peer::Connection c = peer::Connection::connectTo(port_);
  const Fields fields = Fields()
                            .str("dv-1")
                            .u16(2)  // the block, then the job, in one file
                            .wstr(u"out")
                            .wstr(u"dv-1.prn")
                            .wstr(u"")
                            .str("127.0.0.1")
                            .u16(server.port())
                            .i32(static_cast<int32_t>(block.size()));
  EXPECT_EQ(peer::sendPrintDivert(c, 1, fields, block).finalAnswer, 1);
  const peer::Request answer = server.request(0);
  ASSERT_NE(answer.data(), nullptr);
  EXPECT_EQ(answer.command, 55);
  EXPECT_EQ(answer.data()->payload, Fields().str("dv-1").u16(1).payload());
  stopService();
  Bytes expected = block;
  expected.insert(expected.end(), job.begin(), job.end());
  EXPECT_EQ(readAll(driveC() / "divert" / "out" / "dv-1.prn"), expected);
  EXPECT_EQ(readAll(spoolFolder() / "dv-1.velmora.h"), job);  // the job file stays
}

// Random bytes, well-formed batches of random or mutated fields, and
// well-formed commands cut short. Commands that connect out to an address
// or port taken from their fields (23, 43) are only sent cut short, so
// that no mutation reaches another program's port on this machine.
class BatchFuzzer {
 public:
  explicit BatchFuzzer(uint16_t answerPort) : random_(20261221) {
    inward_ = {{3, Fields().str("10.0.0.9").str("").str("").str("fz-job").u16(9100).wstr(u"").i32(-1).wstr(u"")},
               {12, deleteJob("fz-job")},
               {18, Fields().str("fz-queue").u16(0)},
               {24, Fields().str("fz-ticket").i32(64).str("127.0.0.1").u16(7000).wstr(u"u").wstr(u"d").u8(0)},
               {26, Fields().i32(77)},
               {45, Fields().str("fz-job").u16(0).i32(30)},
               {60, Fields().u8(0)}};
    outward_ = {{23, Fields().str("fz-job").str("127.0.0.1").u16(answerPort).u16(answerPort).u8(0)},
                {43, Fields().u16(answerPort).str("token")}};
  }

  Bytes next() {
    switch (round_++ % 4) {
      case 0:
        return bytes(pick(300));
      case 1: {
        // 34, 39 and 54 read their fields from later batches or blocks,
        // which never come.
        static constexpr uint16_t kCommands[] = {3, 12, 18, 24, 26, 34, 39, 45, 54, 60, 99};
        const uint16_t command = kCommands[pick(std::size(kCommands))];
        return peer::encodeBatch({peer::commandHeader(command, static_cast<uint16_t>(pick(3))),
                                  Fields().raw(bytes(pick(80))).message()});
      }
      case 2: {
        const auto& [command, fields] = inward_[pick(inward_.size())];
        Bytes payload = fields.payload();
        if (!payload.empty()) payload[pick(payload.size())] ^= static_cast<uint8_t>(1 + pick(255));
        return peer::encodeBatch({peer::commandHeader(command, 1), Fields().raw(payload).message()});
      }
      default: {
        const bool out = pick(2) == 0;
        const auto& [command, fields] = out ? outward_[pick(outward_.size())] : inward_[pick(inward_.size())];
        Bytes wire = peer::encodeBatch({peer::commandHeader(command, 1), fields.message()});
        wire.resize(pick(wire.size()));
        return wire;
      }
    }
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  Bytes bytes(size_t n) {
    Bytes b(n);
    for (uint8_t& v : b) v = static_cast<uint8_t>(random_());
    return b;
  }

  std::mt19937 random_;
  size_t round_ = 0;
  std::vector<std::pair<uint16_t, Fields>> inward_, outward_;
};

TEST_F(ServerCommands, RandomAndTruncatedBatchesNeitherStopTheServiceNorTouchAHeldJob) {
  const Bytes held = noise(30000, 6);
  writeAll(spoolFolder() / "held-9.velmora.x", held);
  startService();
  BatchFuzzer fuzzer(peer::closedPort());
  for (int i = 0; i < 1000; ++i) {
    peer::Connection c = peer::Connection::connectTo(port_);
    ASSERT_TRUE(c.isOpen()) << "batch " << i;
    c.write(fuzzer.next());
    c.shutdownWrite();
    c.readUntilClose();  // one batch at a time
  }
  EXPECT_EQ(answerTo(port_, 12, deleteJob("fz-job")), peer::Bytes{0});
  stopService();
  EXPECT_EQ(readAll(spoolFolder() / "held-9.velmora.x"), held);
  const auto job = storedJob("held-9");
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->dataFilePath(), u"C:\\spool\\held-9.velmora.x");
  EXPECT_EQ(spoolEntries(), std::set<std::string>{"held-9.velmora.x"});
}

}  // namespace
