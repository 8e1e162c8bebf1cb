// Jobs on Standard TCP/IP ports with the shim in the spooler stand-in: an
// ordinary printer's job reaches the printer through tcpmon.dll as before;
// a product queue's job is captured and handed to a fake service.
#include <platform/paths.h>
#include <winspool.h>

#include <cstring>

#include "common/pipe_codec.h"
#include "common/print_job_message.h"
#include "common/printer_job_blob.h"
#include "common/product.h"
#include "common/opened_printer.h"
#include "common/string_helpers.h"
#include "monitor_harness.h"
#include "shim_fixture.h"
#include "support/fake_pipe_server.h"
#include "support/print_document.h"
#include "support/wait.h"

namespace shimtest {
namespace {

using testsupport::Bytes;
using testsupport::FakePipeServer;

// The tests that need several queues replace the last of its 36 characters by a digit, so that
// each printer gets a queue of its own.
constexpr char16_t kQueueUuid[] = u"5b0e7c2a-1f3d-4a8e-9c6b-2d4f6a8b0c1e";

// Test data in which a lost, repeated or moved block shows. The factor 11 alone would repeat every
// 256 bytes; the term i / 397 shifts the pattern, so byte 256 is 0 like byte 0, but byte 512 is 1.
std::string document(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 11 + i / 397) & 0xff);
  return data;
}

// The type is the first four bytes of a message, which must be at least that long; the tests
// decode the payload from offset 4.
uint32_t typeOf(const Bytes& message) {
  uint32_t type = 0;
  std::memcpy(&type, message.data(), 4);
  return type;
}

// Counts the places where the log holds `ending`. The start of the line is left open, so the
// newline that callers put last is what ties a match to a line's end.
size_t countLines(const std::string& log, const std::string& ending) {
  size_t count = 0;
  for (size_t at = log.find(ending); at != std::string::npos; at = log.find(ending, at + 1)) ++count;
  return count;
}

class Shim : public ShimSpooler {};

// The check's answer: the server's job UUID and the result.
Bytes preSpoolReply(const std::string& uuid, int32_t result) {
  // The order of the fields is the wire format: the UUID goes before the result.
  pipecodec::PipeWriter writer;
  writer.narrow(uuid).i32(result);
  return writer.take();
}

TEST_F(Shim, ListsTcpmonsOwnPortsAndPassesAnOrdinaryPrintersJobThroughByteForByte) {
  // The first run has tcpmon.dll without the shim and gives the port list that the run with the
  // shim must reproduce.
  registerShim(false);
  startSpooler();
  addTcpPort(u"IP_127.0.0.1");
  const auto tcpmonPorts = enumeratedPorts();
  registerShim(true);
  // Must be set before the spooler starts, because the shim reads its settings once, when it is
  // initialised.
  setSetting(u"PortLog", 2);  // the log without the banner
  startSpooler();
  EXPECT_EQ(enumeratedPorts(), tcpmonPorts);

  HANDLE printer = addPrinter(u"Office", u"IP_127.0.0.1");
  ASSERT_NE(printer, nullptr);
  // The odd size makes the last write a short one whenever the data is split into buffers of an
  // even size.
  const std::string data = document(300001);
  ASSERT_NE(testsupport::printDocument(printer, u"plain.txt", data, 3), 0u);
  ASSERT_TRUE(receiver_.waitForJobs(1, testsupport::kHangGuard));
  EXPECT_EQ(receiver_.jobs()[0].data, data);
  // Polled, since the printer may have the data before the spooler has taken the job off its
  // queue.
  EXPECT_TRUE(testsupport::eventually([&] { return queuedJobs(printer) == 0; }));

  const std::string log = readFile(portLogFile());
  EXPECT_EQ(countLines(log, "StartDocPort passthrough begin printer name: Office\n"), 1u) << log;
  EXPECT_EQ(countLines(log, "StartDocPort passthrough end printer name: Office call succeeded\n"), 1u);
  // How many writes a job takes is the spooler's choice, hence at least one. The blank before the
  // newline separates the text from the empty message that FakeWritePort passes.
  EXPECT_GE(countLines(log, "WritePort this is not a Velmora port \n"), 1u);
  EXPECT_EQ(log.find("Built: "), std::string::npos);
  EXPECT_EQ(spoolFiles(), std::vector<std::filesystem::path>{});
}

// Covers the ways isProductJob can decide. The local-printer queue is tagged as well, so the
// printer does belong to a queue and only the isLocalPrinterQueue test sends its job on to
// tcpmon.dll.
TEST_F(Shim, CapturesTheJobsOfProductQueuesAndPassesLocalPrinterQueuesThrough) {
  struct Case {
    const char* what;
    bool tagged, localPrinter, captured;
  };
  const Case cases[] = {{"a tagged product queue", true, false, true},
                        {"a queue that only names the printer", false, false, true},
                        {"a local-printer queue", true, true, false}};
  setSetting(u"PortDeleteJobOnSpoolDone", 1);
  startSpooler();
  addTcpPort(u"IP_127.0.0.1");
  FakePipeServer service(product::kServicePipeName, nullptr);
  // The service and the receiver both outlive the loop and gather what arrives over all cases, so
  // these running totals say how many to wait for, and the newest entry is the current case's.
  size_t handedOver = 0, printed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string name = utf8ToWide(c.what);
    HANDLE printer = addPrinter(name, u"IP_127.0.0.1");
    ASSERT_NE(printer, nullptr);
    // The UUID ends in the case's index: 0c1e becomes 0c10, 0c11 and 0c12.
    const std::u16string uuid = std::u16string(kQueueUuid).substr(0, 35) + char16_t(u'0' + (&c - cases));
    addQueue(uuid, name, c.tagged, c.localPrinter);
    // Each case has its own length, from 120000 to 120002 bytes, so data left from an earlier case
    // cannot pass for this one's.
    const std::string data = document(120000 + (&c - cases));
    const DWORD id = testsupport::printDocument(printer, u"held.txt", data, 2);
    ASSERT_NE(id, 0u);
    if (!c.captured) {
      ASSERT_TRUE(receiver_.waitForJobs(++printed, testsupport::kHangGuard));
      EXPECT_EQ(receiver_.jobs().back().data, data);
      EXPECT_TRUE(testsupport::eventually([&] { return queuedJobs(printer) == 0; }));
      continue;
    }
    const auto messages = service.waitForMessages(++handedOver);
    ASSERT_EQ(messages.size(), handedOver);
    ASSERT_EQ(typeOf(messages.back()), static_cast<uint32_t>(MESSAGE_TYPE_PRINT_JOB));
    auto message = decodePrintJobMessage(MESSAGE_TYPE_PRINT_JOB, messages.back().data() + 4, messages.back().size() - 4);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->spoolerJobId, id);
    EXPECT_EQ(readFile(*platform::hostPath(message->spoolFilePath)), data);
    // rfind with position 0 can match only at the start, so this tests a prefix: the file lies in
    // the spool folder and its name begins with Vmr.
    EXPECT_EQ(message->spoolFilePath.rfind(std::u16string(kSpoolFolder) + u"\\Vmr", 0), 0u);
    PrinterJobInfo info;
    ASSERT_TRUE(deserializePrinterJobInfo(&info, message->blob.data(), static_cast<DWORD>(message->blob.size())));
    EXPECT_EQ(std::u16string(info.printer.pPrinterName), name);
    EXPECT_EQ(printerTag(name), uuid) << "a printer found by its queue gains its tag";
    EXPECT_TRUE(testsupport::eventually([&] { return queuedJobs(printer) == 0; }));
    EXPECT_EQ(receiver_.jobs().size(), printed) << "no byte of a held job reaches the printer";
  }
}

// With PreSpoolCheck on, the service is asked before the job is handed over. An accepted job
// yields two messages, the check and then the job; a refused one yields the check alone, leaves no
// spool file and is not passed to the printer instead.
TEST_F(Shim, AProductJobIsCheckedBeforeSpoolingAndHandedOverWithTheServersAnswer) {
  struct Case {
    const char* what;
    int32_t result;
    bool captured;
  };
  const Case cases[] = {{"accepted", 0, true}, {"not a product queue to the service", 6, false}};
  setSetting(u"PreSpoolCheck", 1);
  startSpooler();
  addTcpPort(u"IP_checked");
  const std::string serverJob = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, so its messages count from zero and messages[0] is this case's
    // check. Only the check gets an answer; a job message gets an empty one.
    FakePipeServer service(product::kServicePipeName, [&](const Bytes& request) {
      return typeOf(request) == MESSAGE_TYPE_PRE_SPOOL_CHECK ? preSpoolReply(serverJob, c.result) : Bytes{};
    });
    const std::u16string name = utf8ToWide(c.what);
    HANDLE printer = addPrinter(name, u"IP_checked");
    ASSERT_NE(printer, nullptr);
    addQueue(std::u16string(kQueueUuid).substr(0, 35) + char16_t(u'0' + (&c - cases)), name, true, false);
    testsupport::printDocument(printer, u"checked.txt", document(4000), 1);  // a refused job may end mid-write
    const auto messages = service.waitForMessages(c.captured ? 2 : 1);
    ASSERT_EQ(messages.size(), c.captured ? 2u : 1u);
    EXPECT_EQ(typeOf(messages[0]), static_cast<uint32_t>(MESSAGE_TYPE_PRE_SPOOL_CHECK));
    EXPECT_TRUE(testsupport::eventually([&] { return queuedJobs(printer) == 0; })) << "handed over, or deleted as refused";
    EXPECT_EQ(spoolFiles().size(), c.captured ? 1u : 0u);
    if (!c.captured) continue;
    ASSERT_EQ(typeOf(messages[1]), static_cast<uint32_t>(MESSAGE_TYPE_PRINT_JOB_CHECKED));
    auto message = decodePrintJobMessage(MESSAGE_TYPE_PRINT_JOB_CHECKED, messages[1].data() + 4,
                                         messages[1].size() - 4);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->serverJobUuid, serverJob);
    EXPECT_EQ(message->checkResult, 0);
    // The next case expects an empty spool folder, and this file would make its count 1 instead of
    // 0.
    std::filesystem::remove(*platform::hostPath(message->spoolFilePath));  // as the service takes it
  }
  EXPECT_EQ(receiver_.jobs().size(), 0u);
}

TEST_F(Shim, ThePortLogRecordsOnlyTheConfiguredUsersJobsAndItsBannerOnce) {
  const std::u16string me = callerName();
  ASSERT_FALSE(me.empty());
  int round = 0;
  for (const std::u16string& filter : {me, std::u16string(u"somebody-else")}) {
    SCOPED_TRACE(wideToUtf8(filter));
    const bool recorded = filter == me;
    // The filter is read once per process and the banner is written once per process, so each
    // round needs a new spooler and starts without the old log.
    stopSpooler();
    std::filesystem::remove(portLogFile());
    setSetting(u"PortLog", 1);
    setSettingText(u"PortLogUserName", filter);
    startSpooler();
    const std::u16string port = u"IP_" + std::u16string(1, char16_t(u'0' + round));
    const std::u16string name = u"Held " + std::u16string(1, char16_t(u'0' + round));
    addTcpPort(port);
    FakePipeServer service(product::kServicePipeName, nullptr);
    HANDLE printer = addPrinter(name, port);
    ASSERT_NE(printer, nullptr);
    // The increment comes last: the port, the printer and the queue of one round must carry the
    // same digit.
    addQueue(std::u16string(kQueueUuid).substr(0, 35) + char16_t(u'0' + round++), name, true, false);
    // Two jobs, so that a banner repeated for each job would show. Each job gives one
    // "StartDocPort start" line from the shim itself, and a second from its job record if the user
    // matches: 4 lines in the first round, 2 in the other.
    for (size_t job = 1; job <= 2; ++job) {
      ASSERT_NE(testsupport::printDocument(printer, u"logged.txt", document(5000), 1), 0u);
      ASSERT_EQ(service.waitForMessages(job).size(), job);
    }
    ASSERT_TRUE(testsupport::eventually([&] { return queuedJobs(printer) == 0; }));
    // Once the spooler has stopped, nothing more is added to the log that is read here.
    stopSpooler();
    const std::string log = readFile(portLogFile());
    // The banner opens the log of the process, once.
    EXPECT_EQ(log.rfind(std::string(38, '-') + "\nBuilt: ", 0), 0u) << log;
    EXPECT_EQ(countLines(log, "Built: "), 1u);
    // The shim's own lines know no user; the job records, which begin with
    // the same words, are the user's.
    EXPECT_EQ(countLines(log, "StartDocPort start\n"), recorded ? 4u : 2u);
    EXPECT_EQ(countLines(log, "username:\t" + wideToUtf8(me) + "\n") > 0, recorded);
    // FakeEndDocPort logs its name with an empty message, so an "EndDocPort end" line can come
    // only from a job record and is missing when the filter names someone else.
    EXPECT_EQ(countLines(log, "EndDocPort end\n"), recorded ? 2u : 0u);
    EXPECT_EQ(countLines(log, "EndDocPort end\ndocument name: \tlogged.txt\n"), recorded ? 2u : 0u);
  }
}

TEST_F(Shim, WritesNoPortLogWhileTheSettingIsOff) {
  setSetting(u"PortLog", 0);
  startSpooler();
  addTcpPort(u"IP_127.0.0.1");
  FakePipeServer service(product::kServicePipeName, nullptr);
  HANDLE printer = addPrinter(u"Quiet", u"IP_127.0.0.1");
  ASSERT_NE(printer, nullptr);
  addQueue(kQueueUuid, u"Quiet", true, false);
  ASSERT_NE(testsupport::printDocument(printer, u"quiet.txt", document(1000), 1), 0u);
  // The message proves that the job went through the capture; without it, a missing log would
  // prove nothing.
  ASSERT_EQ(service.waitForMessages(1).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(portLogFile()));
}

// The job members driven by hand, on a shim loaded in this process, for a
// job that waits in the spooler's queue of a paused product printer; the
// port handle is none of tcpmon's, so a call that reached tcpmon would fail.
class ShimJobMembers : public ShimSpooler {
 protected:
  // The order matters: the settings precede both loads of the shim, which read them once, and the
  // printer is paused before the job is printed, so that the spooler leaves the job waiting and
  // only the test calls the job members for it.
  void SetUp() override {
    ShimSpooler::SetUp();
    setSetting(u"PortDeleteJobOnSpoolDone", 1);
    setSetting(u"PortLog", 2);
    startSpooler();
    addTcpPort(u"IP_held");
    printer_ = addPrinter(u"Held", u"IP_held");
    ASSERT_NE(printer_, nullptr);
    ASSERT_TRUE(SetPrinterW(printer_, 0, nullptr, PRINTER_CONTROL_PAUSE));
    addQueue(kQueueUuid, u"Held", true, false);
    jobId_ = testsupport::printDocument(printer_, u"waiting.txt", data_, 1);
    ASSERT_NE(jobId_, 0u);
    shim_ = std::make_unique<monitortest::MonitorHost>(PORTSHIM_FILE, kTcpMonitorName);
  }
  // Undone in the reverse order of SetUp: the shim in this process goes before the spooler fixture
  // it was loaded on.
  void TearDown() override {
    shim_.reset();
    ShimSpooler::TearDown();
  }
  // The job information may be null here because a captured job never uses it: only the port, the
  // printer name and the job ID go to the capture.
  BOOL startDoc(DWORD jobId) {
    WCHAR printer[] = u"Held";
    return shim_->table().pfnStartDocPort(kPort, printer, jobId, 1, nullptr);
  }
  BOOL write(DWORD* written) {
    return shim_->table().pfnWritePort(kPort, reinterpret_cast<LPBYTE>(data_.data()),
                                       static_cast<DWORD>(data_.size()), written);
  }

  static inline const HANDLE kPort = reinterpret_cast<HANDLE>(0x7e57);
  std::string data_ = document(64000);
  HANDLE printer_ = nullptr;
  DWORD jobId_ = 0;
  std::unique_ptr<monitortest::MonitorHost> shim_;
};

TEST_F(ShimJobMembers, ACapturingPortRefusesASecondStartAndItsJobNeverReachesTcpmon) {
  FakePipeServer service(product::kServicePipeName, nullptr);
  ASSERT_TRUE(startDoc(jobId_));
  // The spool file exists from the start of the document, before any byte is written.
  ASSERT_EQ(spoolFiles().size(), 1u);
  const auto spoolFile = spoolFiles()[0];
  // Refused because the port still has its entry in capturedPorts, which only the end of the
  // document or a failure removes.
  EXPECT_FALSE(startDoc(jobId_));
  EXPECT_EQ(spoolFiles(), std::vector<std::filesystem::path>{spoolFile}) << "the capture goes on untouched";
  DWORD written = 0;
  ASSERT_TRUE(write(&written));
  EXPECT_EQ(written, data_.size());
  ASSERT_TRUE(shim_->table().pfnEndDocPort(kPort));
  const auto messages = service.waitForMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  auto message = decodePrintJobMessage(MESSAGE_TYPE_PRINT_JOB, messages[0].data() + 4, messages[0].size() - 4);
  ASSERT_TRUE(message);
  EXPECT_EQ(*platform::hostPath(message->spoolFilePath), spoolFile);
  EXPECT_EQ(readFile(spoolFile), data_);
  // The printer is still paused, so the job was not printed away: PortDeleteJobOnSpoolDone had it
  // deleted.
  EXPECT_TRUE(testsupport::eventually([&] { return queuedJobs(printer_) == 0; }));
  // The port captures nothing now: its next write is tcpmon's, which does
  // not know the handle.
  EXPECT_FALSE(write(&written));
  EXPECT_NE(readFile(portLogFile()).find("StartDocPort ERROR: StartDocPort was already called. (printer name: Held)"),
            std::string::npos);
  EXPECT_EQ(receiver_.jobs().size(), 0u);
}

TEST_F(ShimJobMembers, AJobItCannotReadAtStartIsRefusedWithNoCaptureLeft) {
  FakePipeServer service(product::kServicePipeName, nullptr);
  // No job has this ID, so the capture cannot read it. With refuseUnreadableJob set the start
  // fails, and startCapture takes the port's new entry out again.
  EXPECT_FALSE(startDoc(jobId_ + 1000));
  EXPECT_EQ(spoolFiles(), std::vector<std::filesystem::path>{});
  DWORD written = 0;
  EXPECT_FALSE(write(&written)) << "no entry: the write is tcpmon's";
  EXPECT_NE(readFile(portLogFile()).find("StartDocPort ERROR: GetJob() failed"), std::string::npos);
  // The job left is the one that SetUp queued; the refusal of another ID must not touch it.
  EXPECT_EQ(queuedJobs(printer_), 1u);
  EXPECT_EQ(service.messages().size(), 0u);
}

}  // namespace
}  // namespace shimtest
