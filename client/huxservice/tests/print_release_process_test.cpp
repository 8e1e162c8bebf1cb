// Releasing held jobs with the running service: a job handed over on the
// command pipe and registered with the test server is held; the test server's
// side sends PRINT_COMMENCE and DELETE_JOB to the client port; printers on
// loopback take the job by raw TCP or LPR; the test server hears the print
// state, progress and result.
#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <platform/eventlog_reader.h>
#include <platform/service_protocol.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <csignal>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "client/huxservice/job_store.h"
#include "client/huxservice/print_job.h"
#include "common/print_job_message.h"
#include "common/product.h"
#include "common/queue_records.h"
#include "common/registry_helpers.h"
#include "common/service_pipe_client.h"
#include "common/string_helpers.h"
#include "printer_receiver.h"
#include "support/foreground_program.h"
#include "support/platform_process.h"
#include "test_server/server_side.h"
#include "client/huxservice/tests/hooked_printer_support.h"
#include "client/huxservice/tests/service_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace servicetest;

constexpr uint16_t kPages = 3;
constexpr size_t kLargeJob = 16 << 20;  // well past what loopback buffers hold

// Print states and results as the server reads them.
constexpr uint8_t kSending = 0, kRefused = 1, kAddressUnusable = 12;
constexpr uint8_t kPrinted = 4, kDeviceFailed = 5, kNotPrinted = 6, kAborted = 13, kDeviceRefused = 14;

std::string jobBytes(size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

std::string computerName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  return GetComputerNameA(name, &size) ? std::string(name, size) : "localhost";
}

struct Release {
  std::string jobId{};
  std::string address = "127.0.0.1";
  uint16_t port = 0;
  std::string lprQueue{};  // empty: raw
  std::u16string user{};
  int32_t lprJobNumber = -1;
  std::u16string jobName{};

  peer::Fields fields() const {
    peer::Fields f;
    f.str(address).str("unused").str(lprQueue).str(jobId).u16(port).wstr(user).i32(lprJobNumber).wstr(jobName);
    return f;
  }
};

peer::Fields deleteJob(const std::string& jobId) { return peer::Fields().str(jobId).u8(0); }

// A raw printer on loopback whose reading the test steers: it reads a part
// of the job (or all of it, to the sender's end of stream), waits for the
// test to let it go on, then reads the rest or closes.
class SteeredPrinter {
 public:
  enum class Then { ReadToEnd, Close };
  static constexpr size_t kToEndOfStream = SIZE_MAX;

  SteeredPrinter(size_t readFirst, Then then) : readFirst_(readFirst), then_(then) {
    thread_ = std::thread([this] { serve(); });
  }
  ~SteeredPrinter() {
    goOn();
    listener_.close();
    thread_.join();
  }

  uint16_t port() const { return listener_.port(); }
  void goOn() {
    std::lock_guard lock(mutex_);
    gateOpen_ = true;
    changed_.notify_all();
  }
  // Waits until the first part has been read.
  bool waitFirstPart() { return waitFor([this] { return firstPartRead_; }); }
  // Waits until the connection has ended; the bytes it carried.
  std::optional<std::string> received() {
    if (!waitFor([this] { return done_; })) return std::nullopt;
    std::lock_guard lock(mutex_);
    return data_;
  }

 private:
  template <typename Condition>
  bool waitFor(Condition condition) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, peer::kHangGuard, condition);
  }

  void serve() {
    peer::Connection c = listener_.accept();
    std::string data;
    if (readFirst_ == kToEndOfStream) {
      const peer::Bytes all = c.readUntilClose();
      data.assign(all.begin(), all.end());
    } else if (auto first = c.read(readFirst_)) {
      data.assign(first->begin(), first->end());
    }
    set([&] { firstPartRead_ = true; });
    waitFor([this] { return gateOpen_; });
    if (then_ == Then::ReadToEnd) {
      const peer::Bytes rest = c.readUntilClose();
      data.append(rest.begin(), rest.end());
    }
    c.close();  // with unread bytes, a reset
    set([&] {
      data_ = std::move(data);
      done_ = true;
    });
  }

  template <typename Change>
  void set(Change change) {
    std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
  }

  const size_t readFirst_;
  const Then then_;
  peer::Listener listener_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool gateOpen_ = false, firstPartRead_ = false, done_ = false;
  std::string data_;
  std::thread thread_;
};

class PrintRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.isListening());
    installServiceProgram();
    // The test program's tests share one machine root: each starts with no
    // job.
    for (const fs::path& folder : {driveC() / "jobs", spoolFolder()}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    setServiceSettings(u"127.0.0.1", server_.port(), clientPort_);
    setDword(kRoot, u"AcceptServerCommandsFromAnyAddress", 0);
    setServiceProcessSettings();
    setDword(kRoot, u"RequestRetryWaitms", 1);
    // Progress goes out as soon as a send runs, then not again.
    setDword(kRoot, u"PrintProgressFirstReportms", 1);
    createKey(kPrintersKey + kHoldPrinter);
    ASSERT_TRUE(writeQueue(kQueue, kHoldPrinter, u"10.0.0.5", 515, u"hold", u"public", 1, u"main", u"", u"LaserModel",
                           false, 0));
    runServiceProgram("-is");
    server_.on(2, peer::answerSpoolDone({0, "10.0.0.9", 9100, "", u"private", 2}));
    startService();
  }

  void TearDown() override { stopService(); }

  virtual void startService() {
    service_.start();
    // Jobs come on the command pipe, releases on the client port.
    waitForCommandPipe();
    ASSERT_TRUE(testsupport::eventually([&] { return peer::Connection::connectTo(clientPort_).isOpen(); }));
  }

  virtual void stopService() {
    if (!service_.isOpen()) return;
    EXPECT_EQ(service_.stop(), static_cast<DWORD>(SERVICE_STOPPED));
  }

  // Hands a job over on the command pipe, as a port monitor does, and waits
  // until the server has registered it under the job id and it is held.
  void holdJob(const std::string& jobId, const std::string& bytes, const std::u16string& user = u"alice",
               const std::u16string& document = u"Quarterly report.pdf") {
    const size_t reported = requestsOf(2).size();
    ASSERT_TRUE(handOver(jobId, bytes, user, document));
    ASSERT_TRUE(testsupport::eventually([&] { return requestsOf(2).size() > reported; }));
    ASSERT_TRUE(fs::exists(heldFile(jobId)));
  }

  // Hands the job over on the command pipe, the server to register it under
  // the job id; true when the message was written.
  bool handOver(const std::string& jobId, const std::string& bytes, const std::u16string& user,
                const std::u16string& document) {
    server_.on(1, peer::answerPrintRequest(0, jobId));
    return sendJobMessage(bytes, user, document);
  }

  // The job's hand-over message on the command pipe; true when it was
  // written.
  bool sendJobMessage(const std::string& bytes, const std::u16string& user, const std::u16string& document) {
    std::ofstream(spoolFolder() / "capture.tmp", std::ios::binary) << bytes;

    std::u16string printer = kHoldPrinter, userName = user, name = document;
    PRINTER_INFO_2W printerInfo{};
    printerInfo.pPrinterName = printer.data();
    JOB_INFO_2W job{};
    job.pPrinterName = printer.data();
    job.pUserName = userName.data();
    job.pDocument = name.data();
    job.TotalPages = kPages;
    PrintJobMessage message;
    message.userDomain = u"CORP";
    message.spoolFilePath = u"C:\\spool\\capture.tmp";
    message.blob = PrinterJobInfo::copyOf(printerInfo, job).toBlob();
    const auto request = encodePrintJobMessage(MESSAGE_TYPE_PRINT_JOB, message);
    uint8_t result = 0;
    return sendPipeRequest(request.data(), static_cast<DWORD>(request.size()), &result, nullptr);
  }

  // The answer's first data message; none when the connection closed
  // unanswered.
  std::optional<peer::Bytes> command(uint16_t number, const peer::Fields& fields) {
    peer::Connection c = peer::sendCommand(clientPort_, number, 1, fields);
    EXPECT_TRUE(c.isOpen());
    auto batch = c.readBatch();
    if (!batch || batch->empty()) return std::nullopt;
    return batch->front().payload;
  }

  // A release answered as accepted, asked again while the worker of an
  // earlier release of the job is still ending.
  void releaseOnceFree(const Release& release) {
    std::optional<peer::Bytes> answer;
    ASSERT_TRUE(testsupport::eventually([&] { return (answer = command(3, release.fields())) != peer::Bytes{9, 0}; }));
    ASSERT_EQ(answer, (peer::Bytes{7, 0}));
  }

  std::vector<peer::Request> requestsOf(uint16_t number) {
    std::vector<peer::Request> found;
    for (auto& r : server_.requests())
      if (r.command == number) found.push_back(std::move(r));
    return found;
  }

  // The states (command 4) or results (command 5) the server has heard for
  // the job, once it has heard `count`.
  std::vector<uint8_t> reports(uint16_t number, const std::string& jobId, size_t count) {
    std::vector<uint8_t> codes;
    testsupport::eventually([&] {
      codes.clear();
      for (const auto& r : requestsOf(number)) {
        peer::FieldReader f(*r.data());
        if (number == 4) {
          const uint8_t state = f.u8();
          if (f.str() == jobId) codes.push_back(state);
        } else if (f.str() == jobId) {
          EXPECT_EQ(f.u16(), kPages);
          codes.push_back(f.u8());
        }
      }
      return codes.size() >= count;
    });
    return codes;
  }

  // The job's progress reports: bytes sent of each.
  std::vector<int32_t> progressOf(const std::string& jobId) {
    std::vector<int32_t> sent;
    for (const auto& r : requestsOf(11)) {
      peer::FieldReader f(*r.data());
      if (f.str() != jobId) continue;
      sent.push_back(f.i32());
      EXPECT_EQ(f.u16(), 0);
    }
    return sent;
  }

  // Stops the service; the job ids its job store holds (reading the store
  // takes it).
  std::vector<std::string> storedAfterStop() {
    stopService();
    client::JobList jobs;
    client::loadJobList(jobs, "C:\\jobs");
    std::vector<std::string> ids;
    for (const auto& job : jobs) ids.push_back(job->serverJobUuid());
    return ids;
  }

  testsupport::ServiceManagerProcess manager_{5000, 10000};
  peer::TestServer server_;
  uint16_t clientPort_ = peer::listenablePort();
  ServiceControl service_;
};

TEST_F(PrintRelease, ARawReleaseSendsTheJobExactlyReportsItAndKeepsTheJobUntilDeleteJob) {
  const std::string bytes = jobBytes(kLargeJob);
  holdJob("R-1", bytes);
  SteeredPrinter printer(0, SteeredPrinter::Then::ReadToEnd);
  EXPECT_EQ(command(3, Release{.jobId = "R-1", .port = printer.port()}.fields()), (peer::Bytes{7, 0}));
  EXPECT_EQ(reports(4, "R-1", 1), std::vector<uint8_t>{kSending});
  // While it prints, a second release is refused.
  EXPECT_EQ(command(3, Release{.jobId = "R-1", .port = printer.port()}.fields()), (peer::Bytes{9, 0}));
  // The refusal is logged after it is answered.
  EXPECT_TRUE(testsupport::eventually(
      [] { return countEvents("PRINT_COMMENCE - job does exists, but is already printing/deleting (R-1)") == 1; }));
  ASSERT_TRUE(testsupport::eventually([&] { return !progressOf("R-1").empty(); }));
  printer.goOn();

  EXPECT_EQ(printer.received(), bytes);
  EXPECT_EQ(reports(5, "R-1", 1), std::vector<uint8_t>{kPrinted});
  for (int32_t sent : progressOf("R-1")) EXPECT_LE(sent, static_cast<int32_t>(kLargeJob));
  EXPECT_EQ(reports(4, "R-1", 1).size(), 1u);  // one state per release
  EXPECT_TRUE(fs::exists(heldFile("R-1")));   // printed, and held until the server deletes it

  EXPECT_EQ(command(12, deleteJob("R-1")), peer::Bytes{1});
  EXPECT_TRUE(testsupport::eventually([] { return !fs::exists(heldFile("R-1")); }));
  EXPECT_TRUE(storedAfterStop().empty());
}

TEST_F(PrintRelease, TheStopWaitsForAReleaseThatIsStillSending) {
  const std::string bytes = jobBytes(kLargeJob);
  holdJob("W-1", bytes);
  SteeredPrinter printer(1000, SteeredPrinter::Then::ReadToEnd);
  ASSERT_EQ(command(3, Release{.jobId = "W-1", .port = printer.port()}.fields()), (peer::Bytes{7, 0}));
  ASSERT_TRUE(printer.waitFirstPart());
  std::thread stopping([&] { stopService(); });
  // The stop has begun while the release still sends.
  ASSERT_TRUE(testsupport::eventually([] {
    const auto history = platform::services::statusHistory(product::kServiceName);
    return !history.empty() && history.back().dwCurrentState == SERVICE_STOP_PENDING;
  }));
  printer.goOn();
  stopping.join();
  // The release ended before the service did: the printer has the whole job,
  // the server its result, and the job is still held.
  EXPECT_EQ(printer.received(), bytes);
  EXPECT_EQ(reports(5, "W-1", 1), std::vector<uint8_t>{kPrinted});
  EXPECT_EQ(storedAfterStop(), std::vector<std::string>{"W-1"});
}

TEST_F(PrintRelease, AnLprReleaseSpeaksRfc1179WithTheJobsTextsOrTheCommandsOverrides) {
  peers::PrinterReceiver receiver;
  const std::string host = computerName();
  const std::u16string longDocument = u"Budget\nplan " + std::u16string(108, u'x');  // 120 characters
  const std::u16string longUser(40, u'u');
  struct Case {
    std::u16string user, document;  // the job's
    int32_t lprJobNumber;
    std::u16string userOverride, nameOverride;
    std::string number, controlUser, controlName;
  };
  const Case cases[] = {
      // -1 takes the service's next number; the first after start is 2.
      {u"alice", u"Quarterly report.pdf", -1, u"", u"", "002", "alice", "Quarterly report.pdf"},
      // Overrides go whole; only the job's own texts are cut.
      {u"alice", longDocument, 7, longUser, u"Übersicht", "007", std::string(40, 'u'), "Übersicht"},
      {longUser, longDocument, -1, u"", u"", "003", std::string(31, 'u'), "Budget plan " + std::string(87, 'x')},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string jobId = "L-" + std::to_string(i);
    SCOPED_TRACE(jobId);
    const std::string bytes = jobBytes(100000 + i);
    holdJob(jobId, bytes, c.user, c.document);
    const Release release{.jobId = jobId,
                          .port = receiver.lprPort(),
                          .lprQueue = "hold",
                          .user = c.userOverride,
                          .lprJobNumber = c.lprJobNumber,
                          .jobName = c.nameOverride};
    EXPECT_EQ(command(3, release.fields()), (peer::Bytes{7, 0}));
    ASSERT_TRUE(receiver.waitForJobs(i + 1, peer::kHangGuard));
    const peers::ReceivedJob got = receiver.jobs()[i];
    EXPECT_TRUE(got.complete);
    EXPECT_TRUE(got.protocolErrors.empty()) << got.protocolErrors.front();
    EXPECT_EQ(got.queue, "hold");
    EXPECT_EQ(got.data, bytes);
    EXPECT_EQ(got.controlFileName, "cfA" + c.number + host);
    EXPECT_EQ(got.dataFileName, "dfA" + c.number + host);
    const std::vector<std::pair<char, std::string>> lines = {
        {'H', host},          {'P', c.controlUser}, {'J', c.controlName}, {'l', "dfA" + c.number + host},
        {'U', "dfA" + c.number + host}, {'N', c.controlName}};
    EXPECT_EQ(got.controlLines, lines);
    EXPECT_EQ(reports(4, jobId, 1), std::vector<uint8_t>{kSending});
    EXPECT_EQ(reports(5, jobId, 1), std::vector<uint8_t>{kPrinted});
    EXPECT_TRUE(fs::exists(heldFile(jobId)));
  }
  EXPECT_EQ(storedAfterStop(), (std::vector<std::string>{"L-0", "L-1", "L-2"}));
}

TEST_F(PrintRelease, APrinterThatCannotTakeTheJobGivesTheFailureAndTheJobStaysHeldAndPrintable) {
  const std::string bytes = jobBytes(kLargeJob);
  holdJob("F-1", bytes);
  peers::PrinterReceiver receiver;
  receiver.refuseQueue("unknown");
  struct Case {
    const char* what;
    std::string address;
    std::optional<SteeredPrinter::Then> printer;  // else: the port is given below
    uint16_t port;
    std::string lprQueue;
    uint8_t state;
    std::optional<uint8_t> result;  // none: no print result
  };
  const Case cases[] = {
      {"nothing listens", "127.0.0.1", std::nullopt, peer::closedPort(), "", kRefused, std::nullopt},
      {"empty address", "", std::nullopt, 9100, "", kAddressUnusable, std::nullopt},
      {"IPv6 address", "::1", std::nullopt, 9100, "", kAddressUnusable, std::nullopt},
      {"closes mid-job", "127.0.0.1", SteeredPrinter::Then::Close, 0, "", kSending, kDeviceFailed},
      {"refuses the LPR queue", "127.0.0.1", std::nullopt, receiver.lprPort(), "unknown", kSending, kDeviceRefused},
  };
  size_t results = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    std::optional<SteeredPrinter> printer;
    if (c.printer) printer.emplace(64 * 1024, *c.printer);
    if (printer) printer->goOn();
    releaseOnceFree(
        Release{.jobId = "F-1", .address = c.address, .port = printer ? printer->port() : c.port, .lprQueue = c.lprQueue});
    const auto states = reports(4, "F-1", i + 1);
    ASSERT_EQ(states.size(), i + 1);
    EXPECT_EQ(states.back(), c.state);
    if (c.result) {
      const auto got = reports(5, "F-1", ++results);
      ASSERT_EQ(got.size(), results);
      EXPECT_EQ(got.back(), *c.result);
    }
    if (printer) {
      EXPECT_LT(printer->received()->size(), bytes.size());
    }
  }
  // Still held, and printed whole by the next release.
  SteeredPrinter printer(SteeredPrinter::kToEndOfStream, SteeredPrinter::Then::Close);
  printer.goOn();
  releaseOnceFree(Release{.jobId = "F-1", .port = printer.port()});
  EXPECT_EQ(printer.received(), bytes);
  EXPECT_EQ(reports(5, "F-1", results + 1).back(), kPrinted);
  EXPECT_EQ(reports(5, "F-1", results + 1).size(), results + 1);  // none for the connection failures
  EXPECT_EQ(storedAfterStop(), std::vector<std::string>{"F-1"});
  EXPECT_TRUE(fs::exists(heldFile("F-1")));
}

TEST_F(PrintRelease, DeleteJobWhileTheJobIsSentStopsTheSendAndRemovesTheJob) {
  const std::string bytes = jobBytes(kLargeJob);
  holdJob("D-1", bytes);
  SteeredPrinter printer(64 * 1024, SteeredPrinter::Then::ReadToEnd);
  EXPECT_EQ(command(3, Release{.jobId = "D-1", .port = printer.port()}.fields()), (peer::Bytes{7, 0}));
  ASSERT_TRUE(printer.waitFirstPart());
  // The deletion is left to the worker; asked again, it is under way.
  EXPECT_EQ(command(12, deleteJob("D-1")), peer::Bytes{1});
  EXPECT_EQ(command(12, deleteJob("D-1")), peer::Bytes{0});
  EXPECT_EQ(command(3, Release{.jobId = "D-1", .port = printer.port()}.fields()), (peer::Bytes{9, 0}));
  printer.goOn();

  const auto sent = printer.received();
  ASSERT_TRUE(sent);
  EXPECT_LT(sent->size(), bytes.size());
  EXPECT_EQ(*sent, bytes.substr(0, sent->size()));
  EXPECT_EQ(reports(5, "D-1", 1), std::vector<uint8_t>{kAborted});
  EXPECT_TRUE(testsupport::eventually([] { return !fs::exists(heldFile("D-1")); }));
  EXPECT_TRUE(storedAfterStop().empty());
}

TEST_F(PrintRelease, DeleteJobAfterTheLastBlockStillRemovesTheJobWhenTheWorkerEnds) {
  const std::string bytes = jobBytes(200000);
  holdJob("E-1", bytes);
  // The printer has every byte and the sender's end of stream, but keeps the
  // connection until the deletion has been answered.
  SteeredPrinter printer(SteeredPrinter::kToEndOfStream, SteeredPrinter::Then::Close);
  EXPECT_EQ(command(3, Release{.jobId = "E-1", .port = printer.port()}.fields()), (peer::Bytes{7, 0}));
  ASSERT_TRUE(printer.waitFirstPart());
  EXPECT_EQ(command(12, deleteJob("E-1")), peer::Bytes{1});
  printer.goOn();

  EXPECT_EQ(printer.received(), bytes);
  EXPECT_EQ(reports(5, "E-1", 1), std::vector<uint8_t>{kPrinted});
  EXPECT_TRUE(testsupport::eventually([] { return !fs::exists(heldFile("E-1")); }));
  EXPECT_TRUE(storedAfterStop().empty());
}

TEST_F(PrintRelease, AReleaseWhoseAnswerCannotBeSentLeavesTheJobHeldAndReleasable) {
  // A reset connection has no peer address left to check; here every
  // address may send.
  stopService();
  setDword(kRoot, u"AcceptServerCommandsFromAnyAddress", 1);
  startService();
  const std::string bytes = jobBytes(1000);
  holdJob("A-1", bytes);
  {
    // The server is gone before the answer: the connection is reset.
    peer::Connection c = peer::sendCommand(clientPort_, 3, 1, Release{.jobId = "A-1", .port = 9}.fields());
    ASSERT_TRUE(c.isOpen());
    c.reset();
  }
  ASSERT_TRUE(testsupport::eventually([] { return countEvents("PRINT_COMMENCE - getPrintCommenceSendResult failed") == 1; }));
  SteeredPrinter printer(SteeredPrinter::kToEndOfStream, SteeredPrinter::Then::Close);
  printer.goOn();
  EXPECT_EQ(command(3, Release{.jobId = "A-1", .port = printer.port()}.fields()), (peer::Bytes{7, 0}));
  EXPECT_EQ(printer.received(), bytes);
  EXPECT_EQ(reports(5, "A-1", 1), std::vector<uint8_t>{kPrinted});
  EXPECT_EQ(reports(4, "A-1", 1).size(), 1u);  // the unanswered release started no worker
  EXPECT_EQ(storedAfterStop(), std::vector<std::string>{"A-1"});
}

// A job of a hooked printer: held as a paused job of the spooler, on a port
// without a monitor, so that a resumed job waits until it is deleted.
class HookedRelease : public PrintRelease {
 protected:
  static constexpr char16_t kPrinter[] = u"Hooked Printer";

  void SetUp() override {
    PrintRelease::SetUp();
    ASSERT_NE(printer_ = hookedtest::addHookedPrinter(kPrinter), nullptr);
  }
  void TearDown() override {
    PrintRelease::TearDown();
    if (printer_) ClosePrinter(printer_);
  }

  DWORD pausedJob() { return hookedtest::pausedJob(printer_); }
  DWORD jobStatus(DWORD id) { return hookedtest::jobStatus(printer_, id); }

  // The service holds these jobs from its store when it starts.
  void restartHolding(const std::vector<std::pair<std::string, std::pair<std::u16string, DWORD>>>& jobs) {
    stopService();
    client::JobList list;
    for (const auto& [jobId, spoolerJob] : jobs) {
      std::u16string printerName = spoolerJob.first;
      PRINTER_INFO_2W printer{};
      JOB_INFO_2W job{};
      job.pPrinterName = printerName.data();
      job.TotalPages = kPages;
      auto record = std::make_shared<client::CPrintJob>();
      record->getJobInfoBlob(printer, job);
      record->setSpoolerJobId(static_cast<int32_t>(spoolerJob.second));
      record->setServerJobUuid(jobId);
      record->setServerAddress(u"127.0.0.1");
      record->setServerPort(server_.port());
      list.push_back(record);
    }
    ASSERT_TRUE(client::saveJobList(list, "C:\\jobs"));
    startService();
  }

  testsupport::SpoolerProcess spooler_;
  HANDLE printer_ = nullptr;
};

TEST_F(HookedRelease, TheSpoolerJobIsResumedInsteadOfSendingAndAGoneOneIsDropped) {
  const DWORD paused = pausedJob();
  restartHolding({{"H-1", {kPrinter, paused}}, {"H-2", {kPrinter, paused + 1000}}, {"H-3", {u"No such printer", 5}}});
  // The device port would refuse a connection: a release that tried one
  // would report state 1.
  const uint16_t noDevice = peer::closedPort();
  EXPECT_EQ(command(3, Release{.jobId = "H-1", .port = noDevice}.fields()), (peer::Bytes{7, 0}));
  EXPECT_EQ(reports(4, "H-1", 1), std::vector<uint8_t>{kSending});
  ASSERT_TRUE(testsupport::eventually([&] { return (jobStatus(paused) & JOB_STATUS_PAUSED) == 0; }));
  ASSERT_TRUE(SetJobW(printer_, paused, 0, nullptr, JOB_CONTROL_DELETE));  // as if printed
  EXPECT_EQ(reports(5, "H-1", 1), std::vector<uint8_t>{kPrinted});

  // A spooler job that has gone takes its job with it.
  EXPECT_EQ(command(3, Release{.jobId = "H-2", .port = noDevice}.fields()), (peer::Bytes{9, 0}));
  EXPECT_TRUE(testsupport::eventually(
      [] { return countEvents("PRINT_COMMENCE - Print job does not exist on client (H-2) SJR_JOB_ERROR") == 1; }));
  // A printer that does not open says nothing of its job, but the job cannot
  // be resumed: not printed.
  EXPECT_EQ(command(3, Release{.jobId = "H-3", .port = noDevice}.fields()), (peer::Bytes{7, 0}));
  EXPECT_EQ(reports(4, "H-3", 1), std::vector<uint8_t>{kSending});
  EXPECT_EQ(reports(5, "H-3", 1), std::vector<uint8_t>{kNotPrinted});

  EXPECT_EQ(storedAfterStop(), (std::vector<std::string>{"H-1", "H-3"}));
}

// The service run in the foreground, where the test can kill it dead.
class KilledService : public PrintRelease {
 protected:
  void startService() override {
    service_program_.emplace(VELMORASRV_PATH, std::vector<std::string>{"-z"});
    ASSERT_TRUE(service_program_->waitForOutput("Velmora startup successful", peer::kHangGuard));
    waitForCommandPipe();
    ASSERT_TRUE(testsupport::eventually([&] { return peer::Connection::connectTo(clientPort_).isOpen(); }));
  }
  void stopService() override {
    if (!service_program_) return;
    EXPECT_EQ(service_program_->stopWith(SIGTERM), 0);
    service_program_.reset();
  }
  void killService() {
    service_program_->stopWith(SIGKILL);
    service_program_.reset();
  }

  // The job ids the server has heard spool-done for: the jobs the service
  // told it it holds.
  std::set<std::string> reportedHeld() {
    std::set<std::string> ids;
    for (const auto& r : requestsOf(2)) ids.insert(peer::FieldReader(*r.data()).str());
    return ids;
  }

  // An answer to a command, or none when the service was not there to give
  // one.
  std::optional<peer::Bytes> tryCommand(uint16_t number, const peer::Fields& fields) {
    peer::Connection c = peer::sendCommand(clientPort_, number, 1, fields);
    auto batch = c.isOpen() ? c.readBatch() : std::nullopt;
    if (!batch || batch->empty()) return std::nullopt;
    return batch->front().payload;
  }

  std::optional<testsupport::ForegroundProgram> service_program_;
};

struct ExpectedJob {
  std::u16string user, document;
};

// Every job the service said it holds, and only it, is in the store once,
// with the fields it was handed over with.
void expectStoredOnce(const client::JobList& stored, const std::map<std::string, ExpectedJob>& held,
                      const std::set<std::string>& maybeGone) {
  std::map<std::string, int> copies;
  for (const auto& job : stored) {
    if (job->serverJobUuid().empty()) continue;  // killed before its server answered
    const std::string id = job->serverJobUuid();
    EXPECT_EQ(++copies[id], 1) << id << " is stored twice";
    const auto expected = held.find(id);
    if (expected == held.end()) continue;  // registered, killed before it was reported
    if (maybeGone.count(id)) continue;     // deleted: its file may be what is left of it
    EXPECT_EQ(job->userName(), expected->second.user) << id;
    EXPECT_EQ(job->document(), expected->second.document) << id;
    EXPECT_EQ(job->queueUuid(), kQueue) << id;
    EXPECT_EQ(job->userDomain(), u"CORP") << id;
    EXPECT_EQ(job->dataFilePath(), u"C:\\spool\\" + utf8ToWide(id) + u".velmora.x") << id;
    EXPECT_TRUE(fs::exists(heldFile(id))) << id;
  }
  for (const auto& [id, job] : held) {
    if (maybeGone.count(id)) continue;
    EXPECT_EQ(copies[id], 1) << id << " was held and is lost";
  }
}

TEST_F(KilledService, AKillAtAnyMomentLosesNoHeldJobAndRepeatsNone) {
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 random(seed);
  peers::PrinterReceiver printer;
  std::map<std::string, ExpectedJob> handedOver, held;
  // Jobs the server asked to delete: each may be gone or not, whatever the
  // answer, since the kill may come between the answer and the removal.
  std::set<std::string> deleting;
  int next = 0;
  // Each job is registered under the number its user's name carries
  // ("user7" is "K-7"), however late or often its registration comes: a job
  // whose registration a kill cut short is registered again at the next
  // start.
  server_.on(1, [](peer::Exchange& e) {
    const std::u16string user = peer::FieldReader(*e.request.data()).wstr();
    e.connection.writeBatch({peer::Fields().u16(0).str("K-" + wideToUtf8(user.substr(4))).message()});
  });
  auto nextJob = [&] {
    const std::string id = "K-" + std::to_string(++next);
    handedOver[id] = {u"user" + utf8ToWide(std::to_string(next)), u"Document " + utf8ToWide(std::to_string(next))};
    return id;
  };
  for (int round = 0; round < 6; ++round) {
    // Each round holds one job at least before the kill can come.
    const std::string first = nextJob();
    ASSERT_TRUE(sendJobMessage(jobBytes(1000), handedOver[first].user, handedOver[first].document));
    ASSERT_TRUE(testsupport::eventually([&] { return reportedHeld().count(first) > 0; }));
    held[first] = handedOver[first];
    std::atomic<bool> killed{false};
    std::thread killer([&, delay = random() % 400] {
      Sleep(static_cast<DWORD>(delay));  // a random moment of the round, not a wait for an event
      killService();
      killed = true;
    });
    while (!killed) {
      const unsigned action = random() % 10;
      std::vector<std::string> ids;
      for (const auto& [id, job] : held)
        if (!deleting.count(id)) ids.push_back(id);
      if (action < 6 || ids.empty()) {
        const std::string id = nextJob();
        const ExpectedJob& job = handedOver[id];
        if (!sendJobMessage(jobBytes(2000 + next), job.user, job.document)) continue;
        testsupport::eventually([&] { return killed || reportedHeld().count(id); });
        if (reportedHeld().count(id)) held[id] = job;
      } else if (action < 9) {
        tryCommand(3, Release{.jobId = ids[random() % ids.size()], .port = printer.rawPort()}.fields());
      } else {
        const std::string id = ids[random() % ids.size()];
        deleting.insert(id);
        tryCommand(12, deleteJob(id));
      }
    }
    killer.join();
    for (const auto& id : reportedHeld())  // reported as the kill came
      if (handedOver.count(id)) held.emplace(id, handedOver[id]);

    client::JobList stored;
    client::readJobStore(stored, "C:\\jobs");
    SCOPED_TRACE("after the kill of round " + std::to_string(round));
    expectStoredOnce(stored, held, deleting);
    startService();
  }
  stopService();
  client::JobList stored;
  client::loadJobList(stored, "C:\\jobs");
  expectStoredOnce(stored, held, deleting);
  EXPECT_GT(held.size(), deleting.size());  // the check had jobs to find
}

}  // namespace
