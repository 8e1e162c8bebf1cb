// Sending job files to a printing device, raw and by LPR, against the
// loopback printer receiver (which checks the RFC 1179 exchange step by
// step), devices that misbehave, and the progress reports to the server.
#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client/huxservice/print_job_sender.h"
#include "client/huxservice/print_progress.h"
#include "print_file_support.h"
#include "printer_receiver.h"
#include "test_server/test_server.h"
#include "support/wait.h"

namespace {

using client::LprJob;
using client::PrintJobSender;
using client::PrintTimeouts;
using namespace std::chrono_literals;
using peers::ReceivedJob;
using printtest::patternBytes;

const std::u16string kSpool = u"C:\\printspool";

// Waits long enough never to end a sound exchange on loopback; the tests of
// devices that stall shorten the one they need.
PrintTimeouts soundTimeouts() { return {.send = 10s, .lprSend = 10s, .lprReceive = 10s, .close = 10s}; }

class RecordingObserver : public client::PrintSendObserver {
 public:
  explicit RecordingObserver(int stopAfterBlocks = -1) : stopAfterBlocks_(stopAfterBlocks) {}
  void transferStarting() override { ++starts; }
  void blockSent(uint64_t total) override {
    ++blocks;
    lastTotal = total;
  }
  bool stopRequested() override { return stopAfterBlocks_ >= 0 && blocks >= stopAfterBlocks_; }
  void transferEnded() override { ++ends; }

  int starts = 0, blocks = 0, ends = 0;
  uint64_t lastTotal = 0;

 private:
  int stopAfterBlocks_;
};

// A device that takes connections and reads nothing, with a small receive
// buffer so that a sender soon finds the connection full.
class SilentDevice {
 public:
  SilentDevice() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const int small = 4096;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener_, 4), 0);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentDevice() {
    closeConnection();
    closesocket(listener_);
    WSACleanup();
  }
  uint16_t port() const { return port_; }
  void accept() { connection_ = ::accept(listener_, nullptr, nullptr); }
  void closeConnection() {
    if (connection_ != INVALID_SOCKET) closesocket(connection_);
    connection_ = INVALID_SOCKET;
  }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET connection_ = INVALID_SOCKET;
  uint16_t port_ = 0;
};

std::string computerName() {
  char name[257] = {};
  DWORD size = sizeof name;
  return GetComputerNameA(name, &size) ? std::string(name, size) : "localhost";
}

class PrintJobSenderTest : public ::testing::Test {
 protected:
  void SetUp() override { printtest::makeFolder(kSpool); }

  std::u16string jobFile(const std::string& bytes) {
    const std::u16string path = kSpool + u"\\job" + std::u16string(1, static_cast<char16_t>(u'a' + files_++)) + u".velmora.x";
    printtest::writeFile(path, bytes);
    return path;
  }

  int sendLpr(const std::u16string& file, const LprJob& job, client::PrintSendObserver& observer,
              PrintTimeouts timeouts = soundTimeouts()) {
    PrintJobSender sender(timeouts);
    EXPECT_EQ(sender.connect("127.0.0.1", receiver.lprPort()), 0);
    return sender.sendLpr(file, client::kPrintBlockSize, job, observer);
  }

  // The one job the receiver recorded.
  ReceivedJob onlyJob() {
    EXPECT_TRUE(receiver.waitForJobs(1, testsupport::kHangGuard));
    const auto jobs = receiver.jobs();
    EXPECT_EQ(jobs.size(), 1u);
    return jobs.empty() ? ReceivedJob() : jobs[0];
  }

  peers::PrinterReceiver receiver;
  int files_ = 0;
};

// With every wait switched off (0) the calls block instead of waiting.
TEST_F(PrintJobSenderTest, ARawJobArrivesByteForByteInBlocks) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{1400}, size_t{1401}, size_t{250000}}) {
    SCOPED_TRACE(size);
    peers::PrinterReceiver device;
    const std::string bytes = patternBytes(size, static_cast<uint32_t>(size));
    PrintJobSender sender(PrintTimeouts{});
    ASSERT_EQ(sender.connect("127.0.0.1", device.rawPort()), 0);
    RecordingObserver observer;
    EXPECT_EQ(sender.sendRaw(jobFile(bytes), client::kPrintBlockSize, observer), client::kPrintSent);
    ASSERT_TRUE(device.waitForJobs(1, testsupport::kHangGuard));
    EXPECT_EQ(device.jobs()[0].data, bytes);
    EXPECT_EQ(observer.blocks, static_cast<int>((size + 1399) / 1400));
    EXPECT_EQ(observer.lastTotal, size);
    EXPECT_EQ(observer.starts, 1);
    EXPECT_EQ(observer.ends, 1);
  }
}

TEST_F(PrintJobSenderTest, AnLprJobIsASoundExchangeWithTheJobsTexts) {
  const std::string host = computerName();
  struct Case {
    int jobNumber;
    std::string number;
    size_t size;
  } cases[] = {{7, "007", 5000}, {0, "000", 0}, {999, "999", 1400}, {1234, "234", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jobNumber);
    peers::PrinterReceiver device;
    const std::string bytes = patternBytes(c.size, 7);
    PrintJobSender sender(soundTimeouts());
    ASSERT_EQ(sender.connect("127.0.0.1", device.lprPort()), 0);
    RecordingObserver observer;
    const LprJob job{.queue = "lp", .user = "anna", .jobName = "Quarterly report", .jobNumber = c.jobNumber};
    EXPECT_EQ(sender.sendLpr(jobFile(bytes), client::kPrintBlockSize, job, observer), client::kPrintSent);
    ASSERT_TRUE(device.waitForJobs(1, testsupport::kHangGuard));
    const ReceivedJob got = device.jobs()[0];
    EXPECT_TRUE(got.protocolErrors.empty()) << ::testing::PrintToString(got.protocolErrors);
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.queue, "lp");
    const std::vector<std::pair<char, std::string>> lines = {
        {'H', host}, {'P', "anna"}, {'J', "Quarterly report"}, {'l', "dfA" + c.number + host},
        {'U', "dfA" + c.number + host}, {'N', "Quarterly report"}};
    EXPECT_EQ(got.controlLines, lines);
    EXPECT_EQ(got.controlFileName, "cfA" + c.number + host);
    EXPECT_EQ(got.dataFileName, "dfA" + c.number + host);
    EXPECT_EQ(got.data, bytes);
    EXPECT_EQ(observer.starts, 1);
    EXPECT_EQ(observer.ends, 1);
  }
}

TEST_F(PrintJobSenderTest, ControlCharactersInTheTextsAddNoControlFileLine) {
  RecordingObserver observer;
  const LprJob job{.queue = "lp", .user = "anna\nUdfA000evil", .jobName = "Report\r\nldfA000evil\x01\x7f", .jobNumber = 3};
  EXPECT_EQ(sendLpr(jobFile("data"), job, observer), client::kPrintSent);
  const ReceivedJob got = onlyJob();
  EXPECT_TRUE(got.protocolErrors.empty()) << ::testing::PrintToString(got.protocolErrors);
  ASSERT_EQ(got.controlLines.size(), 6u);
  EXPECT_EQ(got.controlLines[1], std::make_pair('P', std::string("anna UdfA000evil")));
  EXPECT_EQ(got.controlLines[2], std::make_pair('J', std::string("Report  ldfA000evil  ")));
  EXPECT_EQ(got.controlLines[5], std::make_pair('N', std::string("Report  ldfA000evil  ")));
  EXPECT_EQ(got.data, "data");
}

TEST_F(PrintJobSenderTest, QueuesAndDevicesThatRefuseGiveTheirResults) {
  receiver.refuseQueue("closed");
  struct Case {
    std::string queue;
    int result;
  } cases[] = {{"closed", client::kPrintAckNegative}, {"lp\n\x02other", client::kPrintProtocolWriteFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queue);
    RecordingObserver observer;
    EXPECT_EQ(sendLpr(jobFile("data"), LprJob{.queue = c.queue, .user = "anna", .jobName = "R"}, observer), c.result);
    EXPECT_EQ(observer.starts, 0);
    EXPECT_EQ(observer.ends, 1);
  }
  // The refused queue got no control file, the queue with a line break not
  // a single byte: neither is a job at the receiver.
  EXPECT_TRUE(receiver.jobs().empty());

  PrintJobSender sender(soundTimeouts());
  EXPECT_EQ(sender.connect("127.0.0.1", peer::closedPort()), WSAECONNREFUSED);
  for (const char* address : {"", "   ", "0.0.0.0", "::1", "::"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(sender.connect(address, receiver.rawPort()), client::kPrintAddressUnusable);
  }
}

TEST_F(PrintJobSenderTest, AMissingDataFileSendsNothing) {
  for (bool lpr : {false, true}) {
    SCOPED_TRACE(lpr);
    PrintJobSender sender(soundTimeouts());
    ASSERT_EQ(sender.connect("127.0.0.1", lpr ? receiver.lprPort() : receiver.rawPort()), 0);
    RecordingObserver observer;
    const std::u16string missing = kSpool + u"\\missing.velmora.x";
    EXPECT_EQ(lpr ? sender.sendLpr(missing, client::kPrintBlockSize, LprJob{.queue = "lp"}, observer)
                  : sender.sendRaw(missing, client::kPrintBlockSize, observer),
              client::kPrintFileUnreadable);
    EXPECT_EQ(observer.starts, 0);
  }
  // The raw connection closed without data is an empty raw job; the LPR one
  // said nothing and is no job.
  ASSERT_TRUE(receiver.waitForJobs(1, testsupport::kHangGuard));
  EXPECT_EQ(receiver.jobs()[0].kind, ReceivedJob::Kind::kRaw);
  EXPECT_EQ(receiver.jobs()[0].data, "");
}

TEST_F(PrintJobSenderTest, AStopRequestEndsTheSendAfterTheBlockInHand) {
  const std::string bytes = patternBytes(20 * 1400);
  for (bool lpr : {false, true}) {
    SCOPED_TRACE(lpr);
    peers::PrinterReceiver device;
    PrintJobSender sender(soundTimeouts());
    ASSERT_EQ(sender.connect("127.0.0.1", lpr ? device.lprPort() : device.rawPort()), 0);
    RecordingObserver observer(3);
    EXPECT_EQ(lpr ? sender.sendLpr(jobFile(bytes), client::kPrintBlockSize, LprJob{.queue = "lp"}, observer)
                  : sender.sendRaw(jobFile(bytes), client::kPrintBlockSize, observer),
              client::kPrintAborted);
    EXPECT_EQ(observer.blocks, 3);
    EXPECT_EQ(observer.ends, 1);
    ASSERT_TRUE(device.waitForJobs(1, testsupport::kHangGuard));
    const ReceivedJob got = device.jobs()[0];
    if (lpr) {
      // The device saw the data file end early: no complete job.
      EXPECT_FALSE(got.complete);
    } else {
      EXPECT_EQ(got.data, bytes.substr(0, 3 * 1400));  // what was sent stays sent
    }
  }
}

TEST_F(PrintJobSenderTest, DevicesThatStallOrCloseEndTheSendWithTheirResults) {
  const PrintTimeouts shortWaits{.send = 100ms, .lprSend = 100ms, .lprReceive = 100ms, .close = 100ms};
  // A device that takes the connection and never reads, so that the data
  // stops being writable and the send wait runs out; and one that closes
  // while the job goes out.
  const std::u16string large = jobFile(patternBytes(16 << 20));
  for (bool closes : {false, true}) {
    SCOPED_TRACE(closes);
    SilentDevice device;
    PrintJobSender sender(shortWaits);
    ASSERT_EQ(sender.connect("127.0.0.1", device.port()), 0);
    device.accept();
    struct CloseAfterFirstBlock : RecordingObserver {
      SilentDevice* device = nullptr;
      void blockSent(uint64_t total) override {
        RecordingObserver::blockSent(total);
        if (device && blocks == 1) device->closeConnection();
      }
    } observer;
    if (closes) observer.device = &device;
    EXPECT_EQ(sender.sendRaw(large, client::kMaxPrintBlockSize, observer), client::kPrintDataRefused);
    EXPECT_GT(observer.blocks, 0);
    EXPECT_LT(observer.lastTotal, uint64_t{16 << 20});
  }
  // LPR devices that never acknowledge, or close at once: the
  // acknowledgement is missing.
  for (bool closes : {false, true}) {
    SCOPED_TRACE(closes);
    SilentDevice device;
    PrintJobSender sender(shortWaits);
    ASSERT_EQ(sender.connect("127.0.0.1", device.port()), 0);
    device.accept();
    if (closes) device.closeConnection();
    RecordingObserver observer;
    EXPECT_EQ(sender.sendLpr(jobFile("data"), client::kPrintBlockSize, LprJob{.queue = "lp"}, observer),
              client::kPrintAckMissing);
  }
}

TEST(PrintProgressReporter, ReportsTheBytesSentToTheJobsServerWhileTheTransferRuns) {
  peer::TestServer server;
  client::PrintProgressReporter progress("127.0.0.1", server.port(), "J-1", [] { return true; },
                                         {.beforeReport = 1ms, .afterReport = 1ms});
  EXPECT_TRUE(progress.stopRequested());  // the caller's test
  progress.blockSent(4200);
  progress.transferStarting();
  const peer::Request first = server.request(0);
  EXPECT_EQ(first.command, 11);
  EXPECT_EQ(first.version, 1);
  ASSERT_NE(first.data(), nullptr);
  EXPECT_EQ(first.data()->payload, peer::Fields().str("J-1").i32(4200).u16(0).payload());
  // A count past the request's field is sent as its largest value.
  // Reports already on their way carry the earlier count.
  progress.blockSent(5'000'000'000ull);
  const peer::Bytes capped = peer::Fields().str("J-1").i32(INT32_MAX).u16(0).payload();
  bool seen = false;
  for (size_t i = 1; i < 50 && !seen; ++i) {
    const peer::Request later = server.request(i);
    seen = later.data() && later.data()->payload == capped;
  }
  EXPECT_TRUE(seen);
  progress.transferEnded();
  progress.transferEnded();  // the guard's and the destructor's end are one

  // Without a server address nothing is reported, and no stop test means
  // no stop.
  client::PrintProgressReporter silent("", 0, "J-2", {});
  silent.transferStarting();
  EXPECT_FALSE(silent.stopRequested());
}

}  // namespace
