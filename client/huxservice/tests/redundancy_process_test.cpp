// Jobs whose server is silent, against the running service: the test server
// does not answer print requests, printers are receivers on loopback, the
// user's tray client is a fake pipe server in this process, and the
// follow-print answers and the synchronisation come on the command pipe.
#include <gtest/gtest.h>
#include <windows.h>

#include <platform/eventlog_reader.h>
#include <platform/service_protocol.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "client/huxservice/job_store.h"
#include "client/huxservice/service_pipe.h"
#include "common/pipe_codec.h"
#include "common/print_job_message.h"
#include "common/product.h"
#include "common/queue_records.h"
#include "client/huxservice/tests/tcp_port_support.h"
#include "common/registry_helpers.h"
#include "common/tests/fake_tray_client.h"
#include "common/tests/printer_test_support.h"
#include "printer_receiver/printer_receiver.h"
#include "support/child_process.h"
#include "support/platform_process.h"
#include "test_server/server_side.h"
#include "client/huxservice/tests/service_test_support.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace servicetest;
using namespace std::chrono_literals;

const std::u16string kNormalQueue = u"6f1d2c44-0b7e-4c1a-9e55-3a2b1c0d9e8f";
const std::u16string kFollowQueue = u"0b6e1f9c-6b1f-4a51-9d39-1f4cf0f6a2d3";
const std::u16string kNormalPrinter = u"Hold Printer";
const std::u16string kFollowPrinter = u"Follow Printer";
constexpr DWORD kSession = 2;
// The command pipe's follow-print types, as the tray client sends them.
constexpr uint32_t kRedundancyPrint = 19, kRedundancyCancel = 20, kRedundancySync = 22;

bool spoolFolderEmpty() { return fs::is_empty(spoolFolder()); }

void waitUntilSpoolFolderEmpty() { EXPECT_TRUE(testsupport::eventually([] { return spoolFolderEmpty(); })); }

std::vector<uint8_t> jobBlob(const std::u16string& printerName, const std::u16string& document) {
  std::u16string printer = printerName, user = u"alice", doc = document, machine = u"\\\\WS17";
  PRINTER_INFO_2W printerInfo{};
  printerInfo.pPrinterName = printer.data();
  JOB_INFO_2W job{};
  job.pPrinterName = printer.data();
  job.pUserName = user.data();
  job.pDocument = doc.data();
  job.pMachineName = machine.data();
  job.TotalPages = 4;
  return PrinterJobInfo::copyOf(printerInfo, job).toBlob();
}

struct Choice {
  std::string jobUuid;
  std::u16string queueId = u"Q-chosen", printerName = u"Floor 2", address = u"127.0.0.1";
  std::string lprQueueName;
  uint16_t port = 0;
};

std::vector<uint8_t> followPrintChoice(const Choice& c) {
  pipecodec::PipeWriter w;
  w.u32(kRedundancyPrint).narrow(c.jobUuid).wide(c.queueId).wide(c.printerName).wide(c.address);
  w.narrow(c.lprQueueName).u16(c.port);
  return w.take();
}

std::vector<uint8_t> followPrintCancel(const std::string& jobUuid) {
  pipecodec::PipeWriter w;
  w.u32(kRedundancyCancel).narrow(jobUuid);
  return w.take();
}

// Type 22, waiting for its reply: the synchronisation has ended.
void synchronise() {
  pipecodec::PipeWriter w;
  w.u32(kRedundancySync).u8(1);
  const auto reply = sendRaw(w.take(), true);
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply[0], static_cast<uint8_t>(client::ServicePipeResult::Success));
}

// A local user who did not print the job answers its follow-print choice.
TEST_CHILD_ROLE(choice_from_another_user) {
  if (!testsupport::becomeOrdinaryUser()) return 100;
  Choice choice;
  choice.jobUuid = args[0];
  choice.port = static_cast<uint16_t>(std::stoi(args[1]));
  const auto bytes = followPrintChoice(choice);
  HANDLE pipe = openServicePipe();
  DWORD written = 0;
  const BOOL ok = WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(pipe);
  return ok ? 0 : 10;
}

// One record of command 14 as it arrived.
struct SyncRecord {
  std::u16string user, domain, document;
  std::string clientId, queueUuid, serverJobUuid, followPrintQueueUuid;
  uint16_t pages = 0;
  int32_t size = 0, printedTime = 0, finishedTime = 0;
  uint8_t outcome = 0;
};

std::vector<SyncRecord> syncRecords(const peer::Request& request) {
  std::vector<SyncRecord> records;
  for (const auto& batch : request.followUps) {
    peer::FieldReader r(batch.at(0));
    SyncRecord s;
    s.user = r.wstr();
    s.domain = r.wstr();
    s.document = r.wstr();
    s.clientId = r.str();
    s.queueUuid = r.str();
    r.str(), r.str();  // driver package, configuration
    r.u16(), r.i32(), r.i32(), r.u16(), r.u16(), r.u16(), r.wstr();  // client mode, Windows, locale
    s.serverJobUuid = r.str();
    s.pages = r.u16();
    s.size = r.i32();
    r.u16(), r.u8(), r.u8();  // paper, duplex, colour
    EXPECT_EQ(r.i32(), 0);
    s.printedTime = r.i32();
    s.finishedTime = r.i32();
    r.u8();  // product type
    s.outcome = r.u8();
    s.followPrintQueueUuid = r.str();
    EXPECT_EQ(r.remaining(), 0u);
    records.push_back(s);
  }
  return records;
}

// Every record that the synchronisations have brought so far, in the order
// the requests arrived. A job may be reported by whichever synchronisation
// runs first once it is decided, the one at start-up included.
std::vector<SyncRecord> syncedRecords(peer::TestServer& server) {
  auto requests = server.requests();
  std::sort(requests.begin(), requests.end(),
            [](const peer::Request& a, const peer::Request& b) { return a.arrived < b.arrived; });
  std::vector<SyncRecord> records;
  for (const auto& request : requests) {
    if (request.command != 14) continue;
    const auto some = syncRecords(request);
    records.insert(records.end(), some.begin(), some.end());
  }
  return records;
}

std::vector<SyncRecord> waitForSyncedRecords(peer::TestServer& server, size_t count) {
  std::vector<SyncRecord> records;
  testsupport::eventually([&] {
    records = syncedRecords(server);
    return records.size() >= count;
  });
  return records;
}

size_t countRequests(peer::TestServer& server, uint16_t command) {
  size_t count = 0;
  for (const auto& request : server.requests()) count += request.command == command;
  return count;
}

std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class Redundancy : public ::testing::Test {
 protected:
  void SetUp() override {
    installServiceProgram();
    makeJobFolders();
    setServiceSettings(u"127.0.0.1", peer::closedPort(), peer::listenablePort());
    setServer(std::make_unique<peer::TestServer>());
    setText(kRoot, u"ClientUniqueIdList", u"CREATED");
    setText(kRoot, u"CreatedUUID", u"client-17");
    setServiceProcessSettings();
    setDword(kRoot, u"Retries", 0);
    setDword(kRoot, u"PrintCloseSocketTimeout", 30);
    createKey(kPrintersKey + kNormalPrinter);
    createKey(kPrintersKey + kFollowPrinter);
    ASSERT_TRUE(writeQueue(kNormalQueue, kNormalPrinter, u"127.0.0.1", receiver_.rawPort(), u"", u"public", 1, u"main",
                           u"", u"LaserModel", false, 0));
    ASSERT_TRUE(writeQueue(kFollowQueue, kFollowPrinter, u"127.0.0.1", receiver_.rawPort(), u"", u"public", 1,
                           u"main", u"", u"LaserModel", false, 1));
    traytest::addSession(kSession, static_cast<uint32_t>(geteuid()));
    runProgram("-is");
  }

  // The server the configuration names; the print requests get no answer.
  void setServer(std::unique_ptr<peer::TestServer> server) {
    server_ = std::move(server);
    ASSERT_TRUE(server_->isListening());
    setDword(kRoot + u"\\Servers\\main", u"port", server_->port());
    server_->on(1, peer::Script{.closeAtOnce = true});
    server_->on(14, peer::acceptSync());
  }

  static void runProgram(const std::string& argument) { runServiceProgram(argument); }

  void startService() {
    service_.start();
    waitForCommandPipe();
  }

  void stopService() { service_.stop(); }

  // A job printed to the printer; its spool file is written first.
  void printJob(const std::u16string& printerName, const std::u16string& document, const std::string& bytes) {
    std::ofstream(spoolFolder() / "capture.tmp", std::ios::binary) << bytes;
    PrintJobMessage message;
    message.userDomain = u"CORP";
    message.sessionId = kSession;
    message.spoolFilePath = u"C:\\spool\\capture.tmp";
    message.blob = jobBlob(printerName, document);
    sendRaw(encodePrintJobMessage(MESSAGE_TYPE_PRINT_JOB, message));
  }

  // The follow-print choice the user's tray client is asked for.
  TrayRequest offeredChoice(const std::u16string& document) {
    traytest::FakeTrayClient tray(kSession, 1);
    printJob(kFollowPrinter, document, "follow bytes of " + narrow(document));
    const auto messages = tray.messages();
    EXPECT_EQ(messages.size(), 1u);
    const auto request = decodeTrayRequest(messages.at(0).data(), messages.at(0).size());
    EXPECT_TRUE(request);
    return request.value_or(TrayRequest{});
  }

  testsupport::ServiceManagerProcess manager_{5000, 10000};
  peers::PrinterReceiver receiver_;
  std::unique_ptr<peer::TestServer> server_;
  ServiceControl service_;
};

TEST_F(Redundancy, ANormalQueuesJobIsPrintedLocallyAndReportedByTheNextAnsweredRequest) {
  startService();
  printJob(kNormalPrinter, u"Local.pdf", "%!PS local bytes");
  ASSERT_TRUE(receiver_.waitForJobs(1, testsupport::kHangGuard));
  EXPECT_EQ(receiver_.jobs()[0].data, "%!PS local bytes");
  waitUntilSpoolFolderEmpty();  // finished: the worker deletes the data file with its outcome

  // The server is back: the next answered print request first reports the
  // job decided without it.
  server_->on(1, peer::answerPrintRequest(0, "U-back"));
  server_->on(2, peer::answerSpoolDone({0, "127.0.0.1", receiver_.rawPort(), "", u"public", 1}));
  printJob(kNormalPrinter, u"Second.pdf", "held bytes");
  const auto records = waitForSyncedRecords(*server_, 1);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_TRUE(testsupport::eventually([&] { return countRequests(*server_, 2) != 0; }));
  const auto requests = server_->requests();
  const auto arrivalOf = [&](uint16_t command) {
    return std::find_if(requests.begin(), requests.end(), [&](const auto& r) { return r.command == command; })->arrived;
  };
  EXPECT_LT(arrivalOf(14), arrivalOf(2));  // before the spool-done report of the new job
  EXPECT_EQ(records[0].user, u"alice");
  EXPECT_EQ(records[0].domain, u"CORP");
  EXPECT_EQ(records[0].document, u"Local.pdf");
  EXPECT_EQ(records[0].clientId, "client-17");
  EXPECT_EQ(records[0].queueUuid, narrow(kNormalQueue));
  EXPECT_EQ(records[0].serverJobUuid, "");  // the server never took it
  EXPECT_EQ(records[0].pages, 4);
  EXPECT_EQ(records[0].size, 16);
  EXPECT_EQ(records[0].outcome, 0);
  EXPECT_NE(records[0].printedTime, 0);
  EXPECT_NE(records[0].finishedTime, 0);
  EXPECT_EQ(records[0].followPrintQueueUuid, "");

  // Nothing is left to report: no request.
  synchronise();
  stopService();
  EXPECT_EQ(countRequests(*server_, 14), 1u);
  EXPECT_EQ(server_->requests().size(), 4u);
  const auto held = storedJobs();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]->serverJobUuid(), "U-back");
}

TEST_F(Redundancy, AHeldJobWhoseServerFallsSilentIsDecidedAboutByTheWatchdog) {
  // The server takes the job, then says nothing more: after the server
  // reply time-out the watchdog hands the job to the decision, which prints
  // a normal queue's job locally.
  setDword(kRoot, u"ServerReplyTimeout", 1);
  server_->on(1, peer::answerPrintRequest(0, "U-quiet"));
  server_->on(2, peer::answerSpoolDone({0, "127.0.0.1", receiver_.rawPort(), "", u"public", 1}));
  startService();
  printJob(kNormalPrinter, u"Quiet.pdf", "%!PS held, then printed");
  ASSERT_TRUE(receiver_.waitForJobs(1, testsupport::kHangGuard));
  EXPECT_EQ(receiver_.jobs()[0].data, "%!PS held, then printed");
  waitUntilSpoolFolderEmpty();
  stopService();
  EXPECT_EQ(receiver_.jobs().size(), 1u);  // handed over once
}

TEST_F(Redundancy, AFailedSynchronisationKeepsTheJobsForTheOneAtTheNextStart) {
  const uint16_t port = server_->port();
  server_->stop();  // the server is gone
  startService();
  printJob(kNormalPrinter, u"Local.pdf", "bytes");
  ASSERT_TRUE(receiver_.waitForJobs(1, testsupport::kHangGuard));
  waitUntilSpoolFolderEmpty();
  synchronise();
  waitForEvents(u"The redundancy synchronisation with server main failed; its jobs are kept for the next one");
  stopService();
  auto kept = storedJobs();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0]->handled());
  EXPECT_TRUE(kept[0]->isFinished());

  setServer(std::make_unique<peer::TestServer>(port));
  startService();  // start-up reports it
  const peer::Request sync = server_->request(0);
  EXPECT_EQ(sync.command, 14);
  EXPECT_EQ(syncRecords(sync).size(), 1u);
  stopService();
  EXPECT_TRUE(storedJobs().empty());
}

TEST_F(Redundancy, AFollowPrintQueuesJobGoesWhereItsUserChoosesOrIsCancelled) {
  setDword(kRoot, u"ShowRedundancyFollowPrintSuccessBalloon", 1);
  startService();
  peers::PrinterReceiver chosen;

  // The user chooses a printer: once, and only the user who printed it.
  const TrayRequest offer = offeredChoice(u"Chosen.pdf");
  EXPECT_EQ(offer.type, TRAY_REQUEST_FOLLOW_PRINT_CHOICE);
  EXPECT_EQ(offer.text, kFollowQueue);
  EXPECT_EQ(offer.document, u"Chosen.pdf");
  ASSERT_FALSE(offer.serverJobUuid.empty());
  ASSERT_EQ(testsupport::runChild("choice_from_another_user", {offer.serverJobUuid, std::to_string(chosen.rawPort())}),
            0);
  waitForEvents(u"Refused MESSAGE_TYPE_REDUNDANCY_PRINT from a user who did not print the job");
  Choice choice;
  choice.jobUuid = offer.serverJobUuid;
  choice.port = chosen.rawPort();
  {
    traytest::FakeTrayClient balloon(kSession, 1);
    sendRaw(followPrintChoice(choice));
    sendRaw(followPrintChoice(choice));
    ASSERT_TRUE(chosen.waitForJobs(1, testsupport::kHangGuard));
    EXPECT_EQ(balloon.messages(), std::vector<TrayMessage>{encodeTrayJobBalloon(TRAY_REQUEST_JOB_SENT_BALLOON,
                                                                                  u"Chosen.pdf", u"Floor 2")});
  }
  EXPECT_EQ(chosen.jobs()[0].data, "follow bytes of Chosen.pdf");

  // The user cancels: the job's file is gone.
  const TrayRequest cancelled = offeredChoice(u"Cancelled.pdf");
  sendRaw(followPrintCancel(cancelled.serverJobUuid));
  waitUntilSpoolFolderEmpty();

  // No tray client to ask: the job cannot be offered.
  printJob(kFollowPrinter, u"Unoffered.pdf", "bytes");
  waitForEvents(u"CHUXCommClass::sendPrintRequest failed for document name: Unoffered.pdf");
  waitUntilSpoolFolderEmpty();

  synchronise();
  const auto records = waitForSyncedRecords(*server_, 3);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].document, u"Chosen.pdf");
  EXPECT_EQ(records[0].outcome, 0);
  EXPECT_EQ(records[0].serverJobUuid, offer.serverJobUuid);
  EXPECT_EQ(records[0].queueUuid, "Q-chosen");  // the chosen printer's queue
  EXPECT_EQ(records[0].followPrintQueueUuid, narrow(kFollowQueue));
  EXPECT_EQ(records[1].document, u"Cancelled.pdf");
  EXPECT_EQ(records[1].outcome, 1);
  EXPECT_EQ(records[2].document, u"Unoffered.pdf");
  EXPECT_EQ(records[2].outcome, 3);
  EXPECT_EQ(records[2].followPrintQueueUuid, narrow(kFollowQueue));
  stopService();
  EXPECT_EQ(chosen.jobs().size(), 1u);  // the repeated choice printed nothing
  EXPECT_TRUE(receiver_.jobs().empty());
  EXPECT_TRUE(storedJobs().empty());
}

// A raw printer on loopback that keeps each connection open until the test
// lets it go, so that the test sees which sends overlap.
class HoldingPrinter {
 public:
  HoldingPrinter() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~HoldingPrinter() { ::close(fd_); }
  uint16_t port() const { return port_; }

  // Whether a sender connects within the wait.
  bool connectionPending(int waitMs) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, waitMs) == 1;
  }
  // Accepts one connection and reads what it sends until the sender stops
  // writing; the connection stays open.
  int acceptJob(std::string& data) {
    const int connection = ::accept(fd_, nullptr, nullptr);
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(connection, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(got));
    return connection;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST_F(Redundancy, TwoChoicesForOneQueuePrintOneAfterTheOther) {
  startService();
  HoldingPrinter printer;
  const TrayRequest first = offeredChoice(u"First.pdf");
  const TrayRequest second = offeredChoice(u"Second.pdf");
  for (const auto* offer : {&first, &second}) {
    Choice choice;
    choice.jobUuid = offer->serverJobUuid;
    choice.port = printer.port();
    sendRaw(followPrintChoice(choice));
  }
  std::string firstData, secondData;
  const int firstConnection = printer.acceptJob(firstData);
  // The first send waits for the printer to close; the second does not
  // start meanwhile.
  EXPECT_FALSE(printer.connectionPending(200));
  ::close(firstConnection);
  ::close(printer.acceptJob(secondData));
  // The two answers reach the service on connections of their own, so
  // either job may be the first.
  EXPECT_EQ((std::set<std::string>{firstData, secondData}),
            (std::set<std::string>{"follow bytes of First.pdf", "follow bytes of Second.pdf"}));
  waitUntilSpoolFolderEmpty();
  stopService();
}

// The job road's other end: once the server took a job, its reply's printer
// settings become those of the printer's Standard TCP/IP port.
TEST_F(Redundancy, ATakenJobsReplyRepointsItsPrintersStandardTcpPort) {
  testsupport::SpoolerProcess spooler;
  const std::u16string printer = u"Bidi Printer", queue = u"5d0c8a1e-2f3b-4c5d-8e9f-0a1b2c3d4e5f";
  tcpporttest::addPort(tcpporttest::rawPort(printer, u"10.0.0.5", 9100));
  printertest::addPrinter(printer, printer);
  ASSERT_TRUE(writeQueue(queue, printer, u"10.0.0.5", 9100, u"", u"public", 1, u"main", u"", u"LaserModel", false, 0));
  server_->on(1, peer::answerPrintRequest(0, "U-bidi"));
  server_->on(2, peer::answerSpoolDone({0, "10.0.0.9", 515, "hold", u"private", 2}));
  startService();
  printJob(printer, u"Bidi.pdf", "bytes");
  EXPECT_EQ(server_->request(1).command, 2);
  stopService();  // its pipe workers have ended
  const auto config = tcpporttest::configOf(printer);
  ASSERT_TRUE(config);
  EXPECT_EQ(std::u16string(config->sztHostAddress), u"10.0.0.9");
  EXPECT_EQ(config->dwPortNumber, 515u);
  EXPECT_EQ(std::u16string(config->sztQueue), u"hold");
  EXPECT_EQ(std::u16string(config->sztSNMPCommunity), u"private");
  EXPECT_EQ(getQueueIp(queue), u"10.0.0.9");
}

// A job from a library (command pipe type 15): registered as the
// short-lived kind, with the pass-through fields the library gives.
std::vector<uint8_t> libraryJob(uint32_t version, const std::u16string& spoolFile) {
  pipecodec::PipeWriter w;
  w.u32(15).u8(0).u32(version).narrow("reserved-7").u32(kSession);
  w.wide(u"alice").wide(u"CORP").wide(u"Library.pdf").narrow(narrow(kNormalQueue));
  w.u8(1).u32(0x11223344).wide(spoolFile).wide(u"wide pass").u8(0).u8(0).narrow("narrow pass");
  return w.take();
}

uint8_t replyCode(const std::vector<uint8_t>& reply) { return reply.empty() ? 0xEE : reply[0]; }

TEST_F(Redundancy, ALibrarysJobIsRegisteredAsTheShortLivedKindAndAnswered) {
  std::atomic<size_t> printRequests{0};
  struct Case {
    std::optional<uint16_t> answer;  // none: the server does not answer
    uint8_t reply;
    bool held;
  } cases[] = {{0, 1, true}, {2, 1, true}, {std::nullopt, 4, false}, {3, 5, false}, {6, 13, false}};
  server_->on(1, [&](peer::Exchange& e) {
    const Case& c = cases[printRequests++];
    if (c.answer) peer::answerPrintRequest(*c.answer, "U-lib-" + std::to_string(printRequests.load()))(e);
  });
  server_->on(2, peer::answerSpoolDone({0, "127.0.0.1", receiver_.rawPort(), "", u"public", 1}));
  startService();
  // A version the service does not know, and a file outside the spool
  // folder: no job.
  std::ofstream(driveC() / "outside.tmp") << "private";
  EXPECT_EQ(replyCode(sendRaw(libraryJob(1, u"C:\\spool\\capture.tmp"), true)), 15);
  EXPECT_EQ(replyCode(sendRaw(libraryJob(0, u"C:\\outside.tmp"), true)), 2);
  EXPECT_TRUE(fs::exists(driveC() / "outside.tmp"));
  EXPECT_TRUE(server_->requests().empty());

  size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    std::ofstream(spoolFolder() / "capture.tmp", std::ios::binary) << "library bytes";
    EXPECT_EQ(replyCode(sendRaw(libraryJob(0, u"C:\\spool\\capture.tmp"), true)), c.reply);
    const peer::Request print = server_->request(requests++);
    ASSERT_EQ(print.command, 1);
    peer::FieldReader r(*print.data());
    EXPECT_EQ(r.wstr(), u"alice");
    EXPECT_EQ(r.wstr(), u"CORP");
    EXPECT_EQ(r.wstr(), u"Library.pdf");
    EXPECT_EQ(r.str(), narrow(kNormalQueue));
    for (int i = 0; i < 5; ++i) r.str();  // client id, driver package, configuration, reserved
    r.u16(), r.i32(), r.i32(), r.u16(), r.u16(), r.u16(), r.wstr();
    EXPECT_EQ(r.i32(), static_cast<int32_t>(kSession));
    r.i32(), r.i32(), r.str(), r.u8(), r.wstr(), r.wstr(), r.wstr(), r.u8();
    EXPECT_EQ(r.u8(), 3);  // the short-lived kind
    EXPECT_EQ(r.str(), "narrow pass");
    EXPECT_EQ(r.u8(), 1);
    EXPECT_EQ(r.i32(), 0x11223344);
    EXPECT_EQ(r.wstr(), u"wide pass");
    if (c.held) {
      const peer::Request done = server_->request(requests++);
      ASSERT_EQ(done.command, 2);
      peer::FieldReader d(*done.data());
      d.str(), d.u16(), d.i32(), d.u16(), d.u8(), d.u8(), d.u8(), d.u16();
      EXPECT_EQ(d.str(), "reserved-7");
      EXPECT_EQ(d.str(), "");  // no client address
    } else {
      // Refused or unanswered: the job and its file are gone; the held ones
      // stay.
      EXPECT_TRUE(testsupport::eventually([] {
        return !fs::exists(spoolFolder() / "capture.tmp") &&
               std::distance(fs::directory_iterator(spoolFolder()), fs::directory_iterator()) == 2;
      }));
    }
  }
  stopService();
  const auto held = storedJobs();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0]->serverJobUuid(), "U-lib-1");
  EXPECT_EQ(held[1]->serverJobUuid(), "U-lib-2");
}

// The follow-print threads' locks and those the client status command
// passes through are taken in one order: choices printed one after another
// while status commands arrive never stop the service.
TEST_F(Redundancy, FollowPrintChoicesAndClientStatusCommandsRunTogether) {
  const uint16_t clientPort = static_cast<uint16_t>(regGetDword(HKEY_LOCAL_MACHINE, kRoot, u"ClientPort"));
  startService();
  peers::PrinterReceiver chosen;
  std::vector<std::string> uuids;
  for (const char16_t* document : {u"One.pdf", u"Two.pdf", u"Three.pdf", u"Four.pdf"})
    uuids.push_back(offeredChoice(document).serverJobUuid);
  std::thread status([&] {
    for (int i = 0; i < 40; ++i)
      peer::sendCommand(clientPort, 43, 1, peer::Fields().u16(server_->port()).str("token")).closedByPeer();
  });
  for (const auto& uuid : uuids) {
    Choice choice;
    choice.jobUuid = uuid;
    choice.port = chosen.rawPort();
    sendRaw(followPrintChoice(choice));
  }
  status.join();
  EXPECT_TRUE(chosen.waitForJobs(uuids.size(), testsupport::kHangGuard));
  synchronise();  // the service still answers
  EXPECT_EQ(waitForSyncedRecords(*server_, uuids.size()).size(), uuids.size());
  // Each status command was answered.
  EXPECT_TRUE(testsupport::eventually([&] { return countRequests(*server_, 44) >= 40; }));
  stopService();
}

}  // namespace
