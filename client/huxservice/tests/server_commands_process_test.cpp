// Server commands on the client port of the running service: the test
// server's side sends them over loopback, the held jobs are files in the
// spool folder and records in the job store.
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "common/redundancy_list.h"
#include "client/huxservice/tests/server_command_fixture.h"
#include "common/queue_records.h"
#include "common/tests/fake_tray_client.h"
#include "support/wait.h"

namespace {

using namespace cmdtest;

peer::Fields printCommence(const std::string& jobId) {
  peer::Fields fields;
  fields.str("10.0.0.9").str("").str("").str(jobId).u16(9100).wstr(u"").i32(-1).wstr(u"");
  return fields;
}

TEST_F(ServerCommands, DeleteJobIsTakenOnlyFromAConfiguredServerUnlessAnyAddressIsAllowed) {
  struct Case {
    const char16_t* serverIp;
    DWORD anyAddress;
    bool deleted;
  };
  // The test server's side always sends from 127.0.0.1.
  const Case cases[] = {
      {u"127.0.0.2", 0, false},
      {u"127.0.0.2", 2, false},  // only exactly 1 turns the check off
      {u"127.0.0.2", 1, true},
      {u"127.0.0.1", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(wideToUtf8(c.serverIp) + " any=" + std::to_string(c.anyAddress));
    setText(kServerKey, u"ip", c.serverIp);
    setDword(kRoot, u"AcceptServerCommandsFromAnyAddress", c.anyAddress);
    const fs::path file = spoolFolder() / "held-7.velmora.x";
    std::ofstream(file) << "held job";
    const size_t refusals = countEvents("is not a configured server");
    startService();
    const auto answer = answerTo(port_, 12, deleteJob("held-7"));
    if (c.deleted) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(*answer, peer::Bytes{1});
    } else {
      EXPECT_FALSE(answer);
      EXPECT_EQ(countEvents("is not a configured server"), refusals + 1);
    }
    stopService();
    EXPECT_EQ(fs::exists(file), !c.deleted);
    EXPECT_EQ(storeHolds("held-7"), !c.deleted);
    fs::remove(file);
  }
}

TEST_F(ServerCommands, AnswersOfPrintCommenceAndDeleteJob) {
  std::ofstream(spoolFolder() / "held-1.velmora.x") << "held job";
  startService();
  struct Case {
    uint16_t command;
    peer::Fields fields;
    std::optional<peer::Bytes> answer;
  };
  const Case cases[] = {
      {3, printCommence("unknown"), peer::Bytes{9, 0}},
      {12, deleteJob(""), peer::Bytes{0}},
      {12, deleteJob("unknown"), peer::Bytes{0}},
      {12, deleteJob("..\\held-1"), peer::Bytes{0}},
      {12, peer::Fields().str("held-1"), std::nullopt},  // ends before the record's presence byte
      {12, deleteJob("held-1"), peer::Bytes{1}},
      {12, deleteJob("held-1"), peer::Bytes{0}},  // gone already
      {3, printCommence("held-1"), peer::Bytes{9, 0}},
      {18, peer::Fields().str("queue").u16(0), std::nullopt},  // queue requests have no answer
      {99, peer::Fields(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(answerTo(port_, c.command, c.fields), c.answer);
  }
  // Each command's record is written after its answer (or, unanswered,
  // after the connection closed).
  for (const char* text : {"PRINT_COMMENCE - Print job does not exist on client (unknown) SJR_JOB_ERROR",
                           "PRINT_COMMENCE - Print job does not exist on client (held-1) SJR_JOB_ERROR",
                           "DELETE_JOB - getDeleteJob recieved empty jobUUID string from server",
                           "Attempted installation of printer queue with id: queue"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(countEventsOnceWritten(text), 1u);
  }
  stopService();
  EXPECT_FALSE(fs::exists(spoolFolder() / "held-1.velmora.x"));
  EXPECT_FALSE(storeHolds("held-1"));
}

// A follow-print printer as the server sends it, and as the service keeps
// and forwards it (the extra texts only in memory).
struct OfferedPrinter {
  peer::FollowPrintFields wire;
  FollowPrintPrinter kept;
};

OfferedPrinter offeredPrinter(const std::string& printerId, const std::string& queueId, uint32_t sessionId) {
  OfferedPrinter p;
  p.wire.printerId = p.kept.printerId = printerId;
  p.wire.printerIp = p.kept.printerIp = u"10.0.0.9";
  p.wire.printerLocation = p.kept.printerLocation = u"North";
  p.wire.printerLPRPort = p.kept.printerLPRPort = u"lp";
  p.wire.printerModel = p.kept.printerModel = u"Model X";
  p.wire.printerName = p.kept.printerName = u"Floor " + utf8ToWide(queueId);
  p.wire.printerNetPort = p.kept.printerNetPort = 515;
  p.wire.queueId = p.kept.queueId = queueId;
  p.wire.extraText1 = p.kept.extraText1 = u"one";
  p.wire.extraText2 = p.kept.extraText2 = u"two";
  p.wire.sessionId = p.kept.sessionId = sessionId;
  p.wire.queueUuid = p.kept.queueUuid = "fp-queue";
  p.wire.printerComment = p.kept.printerComment = u"colour";
  return p;
}

TEST_F(ServerCommands, OfferedFollowPrintPrintersGoToTheListAndToTheirSessionsTrayClient) {
  constexpr uint32_t kSession = 4;
  traytest::addSession(kSession, static_cast<uint32_t>(geteuid()));
  const auto byCommand = offeredPrinter("P1", "Q1", kSession);
  const auto withDelete = offeredPrinter("P2", "Q2", kSession);
  const auto withoutId = offeredPrinter("", "Q3", kSession);
  traytest::FakeTrayClient tray(kSession, 2);
  startService();

  // DELETE_JOB forwards only a record that names a printer, whatever its
  // answer.
  for (const auto* offered : {&withoutId, &withDelete}) {
    peer::Fields fields;
    fields.str("unknown");
    EXPECT_EQ(answerTo(port_, 12, peer::appendFollowPrint(fields, offered->wire)), peer::Bytes{0});
  }
  peer::Fields fields;
  peer::Connection c = peer::sendCommand(port_, 60, 1, peer::appendFollowPrint(fields, byCommand.wire));
  ASSERT_TRUE(c.isOpen());
  EXPECT_TRUE(c.closedByPeer());  // unanswered

  auto heard = tray.messages();
  std::sort(heard.begin(), heard.end());
  std::vector<TrayMessage> expected{encodeTrayFollowPrintEntry(byCommand.kept),
                                    encodeTrayFollowPrintEntry(withDelete.kept)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(heard, expected);

  stopService();
  std::vector<std::string> stored;
  FollowPrintPrinter read;
  uint64_t stamp = 0;
  for (DWORD i = 0; readFollowPrintListEntry(HKEY_LOCAL_MACHINE, u"fp-queue", read, stamp, i); ++i) {
    const auto& offered = read.queueId == "Q1" ? byCommand.kept : withDelete.kept;
    EXPECT_EQ(read.printerName, offered.printerName);
    EXPECT_EQ(read.printerId, offered.printerId);
    EXPECT_EQ(read.printerLPRPort, u"lp");
    EXPECT_EQ(read.printerNetPort, 515);
    EXPECT_GT(stamp, 0u);
    EXPECT_LT(stamp, static_cast<uint64_t>(client::kPinnedTimestamp));
    stored.push_back(read.queueId);
  }
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"Q1", "Q2"}));
}

TEST_F(ServerCommands, TheRawAndHandOffPortsCarryNoOtherCommand) {
  const uint16_t rawPort = peer::listenablePort(), handoffPort = peer::listenablePort();
  setDword(kRoot, u"RAWListenPort", rawPort);
  setDword(kRoot, u"HandoffPort", handoffPort);
  const fs::path file = spoolFolder() / "held-3.velmora.x";
  std::ofstream(file) << "held job";
  startService();
  for (uint16_t port : {rawPort, handoffPort})
    ASSERT_TRUE(testsupport::eventually([port] { return peer::Connection::connectTo(port).isOpen(); }));
  // The raw port reads what comes to its end and answers nothing; the
  // hand-off port closes anything but a hand-over ticket unanswered.
  for (uint16_t port : {rawPort, handoffPort}) {
    SCOPED_TRACE(port);
    peer::Connection c = peer::sendCommand(port, 12, 1, deleteJob("held-3"));
    ASSERT_TRUE(c.isOpen());
    c.shutdownWrite();
    EXPECT_TRUE(c.closedByPeer());
  }
  stopService();
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(storeHolds("held-3"));
  regDeleteValue(HKEY_LOCAL_MACHINE, kRoot, u"RAWListenPort");
  regDeleteValue(HKEY_LOCAL_MACHINE, kRoot, u"HandoffPort");
}

TEST_F(ServerCommands, IdlePeersNeverHoldUpACommandOnTheClientPort) {
  std::ofstream(spoolFolder() / "held-9.velmora.x") << "held job";
  startService();
  // Peers that connect and send nothing; each would hold an accept thread
  // that reads commands itself for the transport's whole header time-out.
  std::vector<peer::Connection> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(peer::Connection::connectTo(port_));
    ASSERT_TRUE(idle.back().isOpen());
  }
  // Answered well within the hang guard of the answer's read.
  EXPECT_EQ(answerTo(port_, 12, deleteJob("held-9")), peer::Bytes{1});
  idle.clear();
  stopService();
  EXPECT_FALSE(storeHolds("held-9"));
}

TEST_F(ServerCommands, AClientPortThatCannotBeListenedOnStopsTheService) {
  peer::Listener taken;
  setDword(kRoot, u"ClientPort", taken.port());
  openService();
  const size_t before = platform::services::statusHistory(product::kServiceName).size();
  ASSERT_TRUE(StartServiceW(service_.handle(), 0, nullptr));
  const auto history = waitForState(before, SERVICE_STOPPED);
  EXPECT_TRUE(reached(history, SERVICE_RUNNING));
  EXPECT_TRUE(reached(history, SERVICE_STOP_PENDING));
  EXPECT_EQ(history.back().dwWin32ExitCode, 0u);  // the road of a stop request
  EXPECT_EQ(countEvents("Unable to listen on client port " + std::to_string(taken.port())), 1u);
}

}  // namespace
