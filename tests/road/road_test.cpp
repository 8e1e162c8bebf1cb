// The whole road of a print job on one fresh machine: a user in a session
// prints to a product queue; velmoraport in the spooler captures the job and
// hands it to the service; the service registers it with the test server and
// holds it; the server releases it and its bytes arrive at the printer.
#include <gtest/gtest.h>
#include <platform/eventlog_reader.h>
#include <platform/identity.h>
#include <platform/paths.h>
#include <platform/sessions.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "common/product.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "common/tray_messages.h"
#include "road_machine.h"
#include "support/child_process.h"
#include "support/fake_pipe_server.h"
#include "support/wait.h"

namespace road {
namespace {

constexpr uint32_t kUserSession = 2;
constexpr uint64_t kUserLogonId = 0x5151;
constexpr char kThinClientAddress[] = "10.1.2.3";

uint32_t daemonUid() { return getpwnam("daemon")->pw_uid; }

std::string document(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 13 + i / 509) & 0xff);
  return data;
}

std::string readHeldFile(const std::string& serverJobUuid) {
  std::ifstream in(*platform::hostPath(RoadMachine::heldFile(serverJobUuid)), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The port log's records whose first line ends in the text.
size_t countInPortLog(const std::string& text) {
  std::ifstream log(*platform::hostPath(std::u16string(kSpoolFolder) + u"\\velmoraportlog.txt"));
  size_t count = 0;
  for (std::string line; std::getline(log, line);)
    count += line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0;
  return count;
}

// The session's tray client: its pipe belongs to the session's user, and it
// gives the session's thin-client address.
TEST_CHILD_ROLE(trayClientOfTheUser) {
  testsupport::FakePipeServer tray(trayPipeName(kUserSession), [](const testsupport::Bytes&) {
    return encodeTrayReplyText(utf8ToWide(kThinClientAddress));
  });
  if (setgid(65534) != 0 || setuid(daemonUid()) != 0) return 100;
  pause();
  return 0;
}

// An application of the session's user prints the document named in the
// arguments (its name and size).
TEST_CHILD_ROLE(printAsTheUser) {
  platform::ScopedImpersonation asUser(platform::identityOfUser(daemonUid()));
  return printDocument(utf8ToWide(args[0]), document(std::stoul(args[1])), 3) ? 0 : 1;
}

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "the suite runs as root";
    std::ofstream(platform::sessionRecordFolder() / std::to_string(kUserSession))
        << "uid=" << daemonUid() << "\nlogonid=0x" << std::hex << kUserLogonId << "\n";
    tray_ = std::make_unique<testsupport::ChildProcess>("trayClientOfTheUser");
    while (!WaitNamedPipeW(trayPipeName(kUserSession).c_str(), 0)) Sleep(5);
  }
  void TearDown() override {
    machine_.reset();
    tray_.reset();
  }
  void startMachine(RoadMachine::Options options = {}) {
    machine_ = std::make_unique<RoadMachine>(options);
    ASSERT_EQ(machine_->error(), "");
  }

  std::unique_ptr<testsupport::ChildProcess> tray_;
  std::unique_ptr<RoadMachine> machine_;
};

// The print request's fields that name the job's owner and queue.
struct PrintRequestView {
  std::u16string user, document;
  std::string queueUuid;
  int32_t session = 0, logonIdLow = 0;
};
PrintRequestView readPrintRequest(const peer::Request& request) {
  peer::FieldReader fields(*request.data());
  PrintRequestView view;
  view.user = fields.wstr();
  fields.wstr();  // the user's domain
  view.document = fields.wstr();
  view.queueUuid = fields.str();
  for (int i = 0; i < 5; ++i) fields.str();  // client id, driver package, configuration, two reserved
  fields.u16(), fields.i32(), fields.i32(), fields.u16(), fields.u16(), fields.u16(), fields.wstr();
  view.session = fields.i32();
  view.logonIdLow = fields.i32();
  return view;
}

TEST_F(Road, ADocumentPrintedInAUserSessionIsHeldUnderTheServersJobUuid) {
  for (const bool preSpoolCheck : {false, true}) {
    SCOPED_TRACE(preSpoolCheck ? "checked before spooling" : "registered after spooling");
    ASSERT_NO_FATAL_FAILURE(startMachine({.preSpoolCheck = preSpoolCheck}));
    ASSERT_EQ(testsupport::runChild("printAsTheUser", {"Quarterly report.txt", "40000"}), 0);
    const auto held = machine_->waitForHeld(1);
    ASSERT_TRUE(held);
    EXPECT_EQ(readHeldFile(held->serverJobUuid), document(40000));

    // The service registered the job for the session's user, on the product
    // queue, and then reported it spooled: 3 pages of 40000 bytes.
    const auto requests = machine_->server().requests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(requests[0].command, 1);
    const PrintRequestView print = readPrintRequest(requests[0]);
    EXPECT_EQ(print.user, utf8ToWide(getpwnam("daemon")->pw_name));
    EXPECT_EQ(print.document, u"Quarterly report.txt");
    EXPECT_EQ(print.queueUuid, wideToUtf8(kQueueUuid));
    EXPECT_EQ(print.session, static_cast<int32_t>(kUserSession));
    EXPECT_EQ(print.logonIdLow, static_cast<int32_t>(kUserLogonId));
    peer::FieldReader done(*requests[1].data());
    EXPECT_EQ(done.str(), held->serverJobUuid);
    EXPECT_EQ(done.u16(), 3);
    EXPECT_EQ(done.i32(), 40000);
    done.u16(), done.u8(), done.u8(), done.u8(), done.u16(), done.str();
    // The session's thin-client address travels with a checked hand-over.
    EXPECT_EQ(done.str(), preSpoolCheck ? kThinClientAddress : "");
    // Handed over, the job leaves the spooler's queue.
    EXPECT_TRUE(testsupport::eventually([&] { return machine_->queuedJobs() == 0; }));
    machine_.reset();
  }
}

TEST_F(Road, AJobPrintedWhileTheServiceIsStoppedStaysQueuedUntilTheServiceRuns) {
  ASSERT_NO_FATAL_FAILURE(startMachine({.serviceRunning = false, .portLog = true}));
  ASSERT_EQ(testsupport::runChild("printAsTheUser", {"While stopped.txt", "25000"}), 0);
  // The spooler offers the job again after each retry interval; each time
  // the monitor finds no service and does not start the job, which stays.
  EXPECT_TRUE(testsupport::eventually([] { return countInPortLog("StartDocPort ERROR: no service contact") >= 2; }));
  EXPECT_EQ(countInPortLog("EndDocPort ERROR: no service contact"), 0u);
  EXPECT_EQ(machine_->queuedJobs(), 1u);
  ASSERT_TRUE(machine_->startService()) << machine_->error();
  const auto held = machine_->waitForHeld(1);
  ASSERT_TRUE(held) << machine_->diagnostics();
  EXPECT_EQ(readHeldFile(held->serverJobUuid), document(25000));
  EXPECT_TRUE(testsupport::eventually([&] { return machine_->queuedJobs() == 0; }));
}

// The reports of the print worker that reached the server for the job: the
// state of each print state (command 4), the result of each print result
// (command 5).
std::vector<uint8_t> printReports(peer::TestServer& server, uint16_t command, const std::string& jobId) {
  std::vector<uint8_t> codes;
  for (const peer::Request& request : server.requests()) {
    if (request.command != command || !request.data()) continue;
    peer::FieldReader fields(*request.data());
    const uint8_t state = command == 4 ? fields.u8() : 0;
    if (fields.str() != jobId) continue;
    if (command == 5) fields.u16();
    codes.push_back(command == 4 ? state : fields.u8());
  }
  return codes;
}

TEST_F(Road, AReleasedJobArrivesAtThePrinterExactlyAndIsGoneOnceTheServerDeletesIt) {
  struct Case {
    const char* how;
    std::string lprQueue;  // empty: raw TCP
    size_t size;
  };
  const Case cases[] = {{"raw TCP", "", 70000}, {"LPR", "hold", 150001}};
  ASSERT_NO_FATAL_FAILURE(startMachine());
  peers::PrinterReceiver& printer = machine_->receiver();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.how);
    const std::string name = std::string("Released by ") + c.how;
    ASSERT_EQ(testsupport::runChild("printAsTheUser", {name, std::to_string(c.size)}), 0);
    const auto held = machine_->waitForHeld(i + 1);
    ASSERT_TRUE(held);
    const std::string& jobId = held->serverJobUuid;

    peer::Release release;
    release.jobId = jobId;
    release.printerAddress = "127.0.0.1";
    release.printerPort = c.lprQueue.empty() ? printer.rawPort() : printer.lprPort();
    release.lprQueueName = c.lprQueue;
    ASSERT_EQ(peer::releaseJob(machine_->clientPort(), release), std::optional<uint16_t>(7));
    ASSERT_TRUE(printer.waitForJobs(i + 1, std::chrono::seconds(30)));
    const peers::ReceivedJob job = printer.jobs()[i];
    EXPECT_EQ(job.kind, c.lprQueue.empty() ? peers::ReceivedJob::Kind::kRaw : peers::ReceivedJob::Kind::kLpr);
    EXPECT_EQ(job.data, document(c.size));
    if (!c.lprQueue.empty()) {
      EXPECT_EQ(job.queue, c.lprQueue);
      EXPECT_TRUE(job.complete);
      EXPECT_EQ(job.protocolErrors, std::vector<std::string>{});
      // The control file names the user who printed and the document.
      const auto& lines = job.controlLines;
      EXPECT_NE(std::find(lines.begin(), lines.end(), std::make_pair('P', std::string(getpwnam("daemon")->pw_name))),
                lines.end());
      EXPECT_NE(std::find(lines.begin(), lines.end(), std::make_pair('J', name)), lines.end());
    }
    // The server hears that sending started and that the job was printed;
    // until it deletes the job, the service keeps it.
    // Each report comes on a connection of its own, which the server may
    // record after a later one.
    ASSERT_TRUE(testsupport::eventually([&] {
      return !printReports(machine_->server(), 4, jobId).empty() && !printReports(machine_->server(), 5, jobId).empty();
    }));
    EXPECT_EQ(printReports(machine_->server(), 4, jobId), std::vector<uint8_t>{0});
    EXPECT_EQ(printReports(machine_->server(), 5, jobId), std::vector<uint8_t>{4});
    const std::u16string file = RoadMachine::heldFile(jobId);
    EXPECT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(peer::deleteHeldJob(machine_->clientPort(), jobId), std::optional<uint8_t>(1));
    EXPECT_TRUE(testsupport::eventually([&] { return GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES; }));
    EXPECT_EQ(peer::releaseJob(machine_->clientPort(), release), std::optional<uint16_t>(9));
  }
  EXPECT_EQ(printer.jobs().size(), std::size(cases));
}

// The same road from a product queue on a Standard TCP/IP port: portshim,
// in place of the Standard TCP/IP Port monitor, captures the job before a
// byte of it reaches the printer behind the port, and the service holds it.
TEST_F(Road, AJobOnAStandardTcpPortQueueIsCapturedHeldAndPrintedOnlyOnRelease) {
  for (const bool tagged : {true, false}) {
    SCOPED_TRACE(tagged ? "a tagged printer" : "a printer its queue names");
    ASSERT_NO_FATAL_FAILURE(startMachine({.onStandardTcpPort = true, .printerTagged = tagged}));
    peers::PrinterReceiver& printer = machine_->receiver();
    ASSERT_EQ(testsupport::runChild("printAsTheUser", {"On a TCP port.txt", "90000"}), 0);
    const auto held = machine_->waitForHeld(1);
    ASSERT_TRUE(held) << machine_->diagnostics();
    EXPECT_EQ(readHeldFile(held->serverJobUuid), document(90000));
    EXPECT_TRUE(testsupport::eventually([&] { return machine_->queuedJobs() == 0; }));
    EXPECT_EQ(printer.jobs().size(), 0u) << "held until released";
    EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" +
                                                   std::u16string(kPrinterName),
                           u"VelmoraUUID"),
              kQueueUuid);

    peer::Release release;
    release.jobId = held->serverJobUuid;
    release.printerAddress = "127.0.0.1";
    release.printerPort = printer.rawPort();
    ASSERT_EQ(peer::releaseJob(machine_->clientPort(), release), std::optional<uint16_t>(7));
    ASSERT_TRUE(printer.waitForJobs(1, std::chrono::seconds(30)));
    EXPECT_EQ(printer.jobs()[0].data, document(90000));
    machine_.reset();
  }
}

// The spooler's status of the product queue's job; 0 when it is not listed.
DWORD spoolerJobStatus(HANDLE printer, DWORD id) {
  DWORD needed = 0;
  GetJobW(printer, id, 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  if (needed == 0 || !GetJobW(printer, id, 2, buffer.data(), needed, &needed)) return 0;
  return reinterpret_cast<const JOB_INFO_2W*>(buffer.data())->Status;
}

TEST_F(Road, AJobOnAHookedPrinterIsPausedHeldInTheSpoolerAndPrintedOnRelease) {
  // A local-printer queue on a Standard TCP/IP port: portshim passes its
  // jobs on, and the service holds them in the spooler.
  ASSERT_NO_FATAL_FAILURE(startMachine({.onStandardTcpPort = true, .localPrinterQueue = true}));
  peers::PrinterReceiver& printer = machine_->receiver();
  // A job printed before its monitor follows the printer would be one of
  // an earlier run, deleted at the monitor's start.
  ASSERT_TRUE(testsupport::eventually([] {
    for (const auto& event : platform::readEventLog(product::kServiceEventSource))
      for (const auto& text : event.strings)
        if (text.find(u"Following the jobs of the hooked printer") != std::u16string::npos) return true;
    return false;
  })) << machine_->diagnostics();
  std::u16string name = kPrinterName, documentName = u"Hooked.txt";
  HANDLE queue = nullptr;
  ASSERT_TRUE(OpenPrinterW(name.data(), &queue, nullptr));
  DOC_INFO_1W doc{documentName.data(), nullptr, nullptr};
  const DWORD id = StartDocPrinterW(queue, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(id, 0u);
  // The service pauses a new job at once; its bytes follow once it is
  // paused, so that none reaches the printer before the release.
  ASSERT_TRUE(testsupport::eventually([&] { return (spoolerJobStatus(queue, id) & JOB_STATUS_PAUSED) != 0; }))
      << machine_->diagnostics();
  const std::string data = document(20000);
  DWORD written = 0;
  ASSERT_TRUE(StartPagePrinter(queue));
  ASSERT_TRUE(WritePrinter(queue, const_cast<char*>(data.data()), static_cast<DWORD>(data.size()), &written));
  ASSERT_TRUE(EndPagePrinter(queue));
  ASSERT_TRUE(EndDocPrinter(queue));

  const auto held = machine_->waitForHeld(1);
  ASSERT_TRUE(held) << machine_->diagnostics();
  const peer::Request request = machine_->server().requests().at(0);
  EXPECT_EQ(request.command, 1);
  EXPECT_EQ(readPrintRequest(request).document, documentName);
  EXPECT_EQ(readPrintRequest(request).queueUuid, wideToUtf8(kQueueUuid));
  EXPECT_TRUE(spoolerJobStatus(queue, id) & JOB_STATUS_PAUSED) << "held in the spooler";
  EXPECT_EQ(printer.jobs().size(), 0u);

  peer::Release release;
  release.jobId = held->serverJobUuid;
  release.printerAddress = "127.0.0.1";
  release.printerPort = printer.rawPort();
  ASSERT_EQ(peer::releaseJob(machine_->clientPort(), release), std::optional<uint16_t>(7));
  ASSERT_TRUE(printer.waitForJobs(1, std::chrono::seconds(30)));
  EXPECT_EQ(printer.jobs()[0].data, data);
  ClosePrinter(queue);
}

TEST_F(Road, AJobOnALocalPrinterQueuesStandardTcpPortGoesStraightToThePrinter) {
  // The service stands stopped: its spooler job monitor would hold the job
  // of a local-printer queue; what is shown here is that portshim passes
  // the job on rather than capturing it (a captured job would wait queued
  // for the service).
  ASSERT_NO_FATAL_FAILURE(
      startMachine({.serviceRunning = false, .onStandardTcpPort = true, .localPrinterQueue = true}));
  ASSERT_EQ(testsupport::runChild("printAsTheUser", {"Local printer.txt", "50000"}), 0);
  ASSERT_TRUE(machine_->receiver().waitForJobs(1, std::chrono::seconds(30)));
  EXPECT_EQ(machine_->receiver().jobs()[0].data, document(50000));
  EXPECT_TRUE(testsupport::eventually([&] { return machine_->queuedJobs() == 0; }));
  EXPECT_TRUE(machine_->server().requests().empty()) << "the service never hears of the job";
}

}  // namespace
}  // namespace road
