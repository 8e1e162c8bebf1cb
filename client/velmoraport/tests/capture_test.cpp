// Jobs printed to the product port, captured by the monitor in a real
// spooler process and handed to a fake service.
#include <libloaderapi.h>
#include <platform/broadcast_journal.h>
#include <platform/eventlog_reader.h>
#include <platform/identity.h>
#include <platform/paths.h>
#include <platform/sessions.h>
#include <pwd.h>
#include <unistd.h>
#include <winspool.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/pipe_codec.h"
#include "common/print_job_message.h"
#include "common/printer_job_blob.h"
#include "common/product.h"
#include "common/string_helpers.h"
#include "common/tray_messages.h"
#include "monitor_fixture.h"
#include "support/child_process.h"
#include "support/small_volume.h"
#include "support/wait.h"

namespace monitortest {
namespace {

// The address the fake tray gives; the tests expect it back unchanged as clientAddress in the
// hand-over.
constexpr const char* kAddress = "10.1.2.3";

// Ignores the request, so a no-contact notice gets the same answer as an address request. The
// tests tell them apart by what the tray received.
Bytes trayAddressReply(const Bytes&) { return encodeTrayReplyText(utf8ToWide(kAddress)); }

// The answer to a pre-spool check: the server's job id first, then the result. Both should come
// back in the hand-over as serverJobUuid and checkResult.
Bytes preSpoolReply(const std::string& uuid, int32_t result) {
  pipecodec::PipeWriter writer;
  writer.narrow(uuid).i32(result);
  return writer.take();
}

// Bytes that depend on their position, so that a lost, repeated or swapped block shows. The i /
// 251 term breaks the 256-byte period of i * 7: byte 0 is 0, but byte 256 is (1792 + 1) & 0xff =
// 1. A shorter document is always the beginning of a longer one.
std::string document(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return data;
}

// Who the submitter (this process) is, as the spooler passes it on.
struct Caller {
  DWORD session = 0;
  LUID logon{};
  std::u16string domain;
  std::u16string user;
};
// Reads session, logon and account from this process's own token, which gives the tests values to
// compare that do not come from the monitor.
Caller caller() {
  Caller who;
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD needed = 0;
  GetTokenInformation(token, TokenSessionId, &who.session, sizeof who.session, &needed);
  TOKEN_STATISTICS statistics{};
  GetTokenInformation(token, TokenStatistics, &statistics, sizeof statistics, &needed);
  // AuthenticationId is the LUID of the logon session; the hand-over carries it as two 32-bit
  // halves.
  who.logon = statistics.AuthenticationId;
  // TOKEN_USER is followed by a SID of varying length, so the first call only asks for the size.
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<BYTE> user(needed);
  GetTokenInformation(token, TokenUser, user.data(), needed, &needed);
  WCHAR name[256], domain[256];
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use;
  LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, name, &nameSize, domain,
                    &domainSize, &use);
  who.domain = domain;
  who.user = name;
  CloseHandle(token);
  return who;
}

// A message opens with its type in four bytes. The caller must make sure that there is a message
// of at least that length.
uint32_t typeOf(const Bytes& message) {
  uint32_t type = 0;
  std::memcpy(&type, message.data(), 4);
  return type;
}

// Decodes what follows the four type bytes. A message that cannot be decoded fails the test and
// yields an empty one, so the caller's comparisons still run.
PrintJobMessage decodeHandOver(const Bytes& message) {
  auto decoded = decodePrintJobMessage(static_cast<ServicePipeMessageType>(typeOf(message)), message.data() + 4,
                                       message.size() - 4);
  EXPECT_TRUE(decoded.has_value());
  return decoded.value_or(PrintJobMessage{});
}

std::filesystem::path portLogFile() { return *platform::hostPath(kSpoolFolder) / "velmoraportlog.txt"; }

// The records whose first line ends in the text.
size_t countInPortLog(const std::string& text) {
  // Comparing line ends skips the time stamp in front of the function. Any line of the log can
  // count, so the text must be one that only a first line ends in, such as "StartDocPort start".
  std::istringstream log(readFile(portLogFile()));
  size_t count = 0;
  for (std::string line; std::getline(log, line);)
    count += line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0;
  return count;
}

using WaitForOutputFunction = int (*)(const char*, DWORD);

class Capture : public VelmoraSpooler {
 protected:
  // A spooler that retries a restarted job every `retry`, with a fresh port
  // log and a printer on the port, for the tests of the monitor's pace.
  void startLoggingSpoolerRetryingEvery(std::chrono::milliseconds retry) {
    // The monitor reads its settings once at start, so they have to be in place before
    // startSpooler.
    setSetting(u"PreSpoolCheck", 0);
    setSetting(u"PortDeleteJobOnSpoolDone", 1);
    setSetting(u"log", 1);
    // Removed before the spooler runs, so that the counts taken from the log start at zero.
    std::filesystem::remove(portLogFile());
    startSpooler(static_cast<int>(retry.count()));
    addPrinter();
  }
};

// Follows one job from the printer to the service, once with the job deleted after the hand-over
// and once with it marked as sent.
TEST_F(Capture, AJobOnTheProductPortBecomesASpoolFileHandedToTheService) {
  struct Case {
    DWORD deleteOnSpoolDone;
    bool jobKept;  // the printer keeps printed jobs, so a job marked sent stays visible
  };
  for (const Case c : {Case{1, false}, Case{0, true}}) {
    SCOPED_TRACE(c.deleteOnSpoolDone);
    setSetting(u"PortDeleteJobOnSpoolDone", c.deleteOnSpoolDone);
    setSetting(u"PreSpoolCheck", 0);
    startSpooler();
    // Without this attribute the spooler would remove the finished job in both cases, and the
    // second could not be told from the first.
    addPrinter(PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS);
    const Caller who = caller();
    FakePipeServer service(product::kServicePipeName, nullptr);
    // The pipe name contains the session, so the monitor reaches this tray only if it works out
    // the submitter's session correctly.
    FakePipeServer tray(trayPipeName(who.session), trayAddressReply);

    const std::string data = document(150000);
    const DWORD id = print(u"report.txt", data, 3);
    ASSERT_NE(id, 0u);
    const auto messages = service.waitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_EQ(typeOf(messages[0]), static_cast<uint32_t>(MESSAGE_TYPE_PRINT_JOB));
    const PrintJobMessage message = decodeHandOver(messages[0]);
    EXPECT_EQ(message.spoolerJobId, id);
    EXPECT_EQ(message.jobText, "a");
    EXPECT_EQ(message.userDomain, who.domain);
    EXPECT_EQ(message.sessionId, who.session);
    EXPECT_EQ(message.logonIdLow, who.logon.LowPart);
    EXPECT_EQ(message.logonIdHigh, static_cast<uint32_t>(who.logon.HighPart));
    EXPECT_EQ(message.printRequestText, "");
    EXPECT_EQ(message.requestKind, 0);
    EXPECT_EQ(message.clientAddress, kAddress);
    // The whole list is compared: the tray was asked for the address once and got no notice of a
    // missing service.
    EXPECT_EQ(tray.messages(), std::vector<Bytes>{{TRAY_REQUEST_CLIENT_ADDRESS}});

    PrinterJobInfo info;
    ASSERT_TRUE(deserializePrinterJobInfo(&info, message.blob.data(), static_cast<DWORD>(message.blob.size())));
    EXPECT_EQ(std::u16string(info.printer.pPrinterName), kPrinterName);
    EXPECT_EQ(std::u16string(info.job.pDocument), u"report.txt");
    EXPECT_EQ(info.job.TotalPages, 3u);
    EXPECT_EQ(info.job.JobId, id);

    // The file named in the message holds exactly the document.
    const auto files = spoolFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(platform::windowsPath(files[0]), message.spoolFilePath);
    // holdsCaptureFile recognises the monitor's files by this prefix.
    EXPECT_EQ(files[0].filename().string().substr(0, 3), "Vmr");
    EXPECT_EQ(readFile(files[0]), data);

    // The message can arrive before the spooler has finished with the job, so its final state is
    // polled for.
    EXPECT_TRUE(testsupport::eventually([&] {
      const auto jobs = jobsOf(printer_);
      return c.jobKept ? jobs.size() == 1 && (jobs[0].status & JOB_STATUS_COMPLETE) : jobs.empty();
    }));

    // Loads the monitor into the test process as well, to call WaitForOutput from outside the
    // spooler.
    HMODULE monitor = LoadLibraryA(VELMORAPORT_FILE);
    ASSERT_NE(monitor, nullptr);
    auto waitForOutput = reinterpret_cast<WaitForOutputFunction>(GetProcAddress(monitor, "WaitForOutput"));
    ASSERT_NE(waitForOutput, nullptr);
    // The file was closed before the hand-over named it, so the wait has to succeed within its
    // 1000 ms.
    EXPECT_EQ(waitForOutput(wideToUtf8(message.spoolFilePath).c_str(), 1000), 1);
    FreeLibrary(monitor);
    // The fake service leaves the file where it is; the next case expects to find exactly one.
    std::filesystem::remove(files[0]);
  }
}

// Runs the pre-spool check through its answers and the two settings that decide what an
// unreachable server or service means for the job. A job ends in one of three ways: handed over,
// kept in the queue, or dropped when both flags are false.
TEST_F(Capture, PreSpoolCheckOutcomes) {
  struct Case {
    const char* name;
    bool serviceUp;
    int32_t result;
    DWORD redundancyMode, deleteOnNoContact;
    bool handedOver;  // one type-18 message carries the answer
    bool jobStays;
    bool trayToldNoContact;
  };
  // The result -1 shows how the settings count: with redundancyMode 0 the job is handed over, with
  // 2 it stays queued, and with 2 and deleteOnNoContact 1 it is handed over again.
  const Case cases[] = {
      {"accepted", true, 0, 0, 0, true, false, false},
      {"accepted with 2", true, 2, 0, 0, true, false, false},
      {"server unreachable, no follow-print", true, -1, 0, 0, true, false, false},
      {"not a product queue", true, 6, 0, 0, false, false, false},
      {"refused", true, 1, 0, 0, false, false, false},
      {"server unreachable, follow-print keeps the job", true, -1, 2, 0, false, true, false},
      {"server unreachable, follow-print, delete on no contact", true, -1, 2, 1, true, false, false},
      {"no service, delete on no contact", false, 0, 0, 1, false, false, true},
      {"no service, the job stays", false, 0, 0, 0, false, true, true},
  };
  const std::string uuid = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setSetting(u"PreSpoolCheck", 1);
    setSetting(u"PortDeleteJobOnSpoolDone", 1);
    setSetting(u"RedundancyMode", c.redundancyMode);
    setSetting(u"DeleteOnNoContact", c.deleteOnNoContact);
    setSetting(u"log", 1);
    std::filesystem::remove(portLogFile());
    startSpooler();
    addPrinter();
    const Caller who = caller();
    std::vector<Bytes> checks;
    // Left empty, there is no pipe of the service's name at all, which is how the monitor meets a
    // service that is not running.
    std::optional<FakePipeServer> service;
    if (c.serviceUp)
      service.emplace(product::kServicePipeName, [&](const Bytes& request) {
        // Only the check gets an answer with content; the hand-over that may follow gets an empty
        // one.
        return typeOf(request) == MESSAGE_TYPE_PRE_SPOOL_CHECK ? preSpoolReply(uuid, c.result) : Bytes{};
      });
    FakePipeServer tray(trayPipeName(who.session), trayAddressReply);

    DWORD id = print(u"checked.txt", document(5000), 1);
    // The spooler prints while it spools: a job that the check drops may be
    // cancelled before its last write.
    if (!id && !c.handedOver && !c.jobStays && GetLastError() == ERROR_PRINT_CANCELLED) id = startedJobId();
    ASSERT_NE(id, 0u) << GetLastError();
    if (c.handedOver) {
      // The order matters: first the check, then the hand-over that carries its answer.
      const auto messages = service->waitForMessages(2);
      ASSERT_EQ(messages.size(), 2u);
      EXPECT_EQ(typeOf(messages[0]), static_cast<uint32_t>(MESSAGE_TYPE_PRE_SPOOL_CHECK));
      ASSERT_EQ(typeOf(messages[1]), static_cast<uint32_t>(MESSAGE_TYPE_PRINT_JOB_CHECKED));
      const PrintJobMessage message = decodeHandOver(messages[1]);
      EXPECT_EQ(message.serverJobUuid, uuid);
      EXPECT_EQ(message.checkResult, c.result);
      EXPECT_TRUE(testsupport::eventually([&] { return !hasJob(printer_, id); }));
      EXPECT_EQ(spoolFiles().size(), 1u);
      // The next case counts spool files again, so this one must not leave its own behind.
      for (const auto& file : spoolFiles()) std::filesystem::remove(file);
      continue;
    }
    if (c.jobStays) {
      // Refused for now: the spooler offers the job again after its retry
      // interval, and no pass leaves a spool file behind.
      if (service) {
        // Three checks for one job mean that it was offered again at least twice.
        EXPECT_GE(service->waitForMessages(3).size(), 3u);
      } else {
        EXPECT_TRUE(testsupport::eventually([] { return countInPortLog("StartDocPort ERROR: no service contact") >= 2; }));
      }
      EXPECT_TRUE(hasJob(printer_, id));
    } else {
      EXPECT_TRUE(testsupport::eventually([&] { return !hasJob(printer_, id); }));
      if (service) {
        // A single check shows that the spooler did not offer the dropped job again.
        EXPECT_EQ(service->messages().size(), 1u);
      }
    }
    // The tray hears of it from the pass that found no service.
    if (c.trayToldNoContact) {
      EXPECT_TRUE(testsupport::eventually([&] { return !tray.messages().empty(); }));
    }
    // Stopped, the spooler ends the pass it may be in; none leaves a file.
    spooler_.reset();
    // Read after the spooler has stopped, so no message can follow. Whatever arrived must be a
    // check; a hand-over here would mean that a refused job got through.
    for (const auto& message : service ? service->messages() : std::vector<Bytes>{})
      EXPECT_EQ(typeOf(message), static_cast<uint32_t>(MESSAGE_TYPE_PRE_SPOOL_CHECK));
    EXPECT_TRUE(spoolFiles().empty());
    // Also taken after the stop, since only then does an empty list prove that the tray was not
    // told.
    const bool toldTray = !tray.messages().empty();
    EXPECT_EQ(toldTray, c.trayToldNoContact);
    if (toldTray) {
      // Once, however many passes found no service.
      EXPECT_EQ(tray.messages(), std::vector<Bytes>{Bytes{TRAY_REQUEST_NO_SERVICE_CONTACT}});
    }
  }
}

// Starts with no service at all, watches the job being retried, then brings the service up and
// expects the same job to go through without being printed again.
TEST_F(Capture, AJobTheServiceCannotTakeStaysQueuedAtTheSpoolersRetryPaceUntilItCan) {
  constexpr auto kRetry = std::chrono::milliseconds(250);
  startLoggingSpoolerRetryingEvery(kRetry);
  const Caller who = caller();
  FakePipeServer tray(trayPipeName(who.session), trayAddressReply);
  const std::string data = document(20000);
  // Taken before printing, so the elapsed time covers every pass and the limit below errs on the
  // generous side.
  const auto printed = std::chrono::steady_clock::now();
  const DWORD id = print(u"later.txt", data, 1);
  ASSERT_NE(id, 0u);
  // Each pass finds no service and ends at once; the next waits for the
  // spooler's retry interval. The user is told once.
  ASSERT_TRUE(testsupport::eventually([] { return countInPortLog("StartDocPort ERROR: no service contact") >= 3; }));
  const auto elapsed = std::chrono::steady_clock::now() - printed;
  // The division rounds down: after 600 ms it gives 2, so up to 4 starts are allowed. The passes
  // due at 0, 250 and 500 ms make 3, which leaves one for a pass that begins while the log is
  // read. A monitor that restarted the job without waiting would soon exceed this.
  EXPECT_LE(countInPortLog("StartDocPort start"), static_cast<size_t>(elapsed / kRetry) + 2);
  // At least three passes have failed by now, yet the list holds a single notice.
  EXPECT_EQ(tray.messages(), std::vector<Bytes>{Bytes{TRAY_REQUEST_NO_SERVICE_CONTACT}});
  EXPECT_TRUE(spoolFiles().empty());
  EXPECT_TRUE(hasJob(printer_, id));

  FakePipeServer service(product::kServicePipeName, nullptr);
  const auto messages = service.waitForMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  // The same job id shows that the queued job itself went through.
  EXPECT_EQ(decodeHandOver(messages[0]).spoolerJobId, id);
  EXPECT_TRUE(testsupport::eventually([&] { return !hasJob(printer_, id); }));
  const auto files = spoolFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(readFile(files[0]), data);
  spooler_.reset();
  std::filesystem::remove(files[0]);
}

// Here the job gets past its start and is fully spooled before the hand-over fails, so the file
// has to be removed and the job kept.
TEST_F(Capture, AHandOverThatFailsAtEndOfDocumentIsTriedAgainAfterTheRetryInterval) {
  constexpr auto kRetry = std::chrono::milliseconds(250);
  startLoggingSpoolerRetryingEvery(kRetry);
  const Caller who = caller();
  FakePipeServer tray(trayPipeName(who.session), trayAddressReply);
  // A pipe of the service's name served by another account: the pipe is
  // there at start of document, the hand-over fails at its end.
  testsupport::ChildProcess impostor("pipeServerOfAnotherUser", {"service"});
  // The other account must hold the pipe before anything is printed. With no pipe there, a pass
  // would end in StartDocPort and the EndDocPort error would not be logged.
  ASSERT_TRUE(servedByAnotherUser(impostor.pid(), product::kServicePipeName));
  const auto printed = std::chrono::steady_clock::now();
  const DWORD id = print(u"refused.txt", document(20000), 1);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(testsupport::eventually([] { return countInPortLog("EndDocPort ERROR: no service contact") >= 2; }));
  const auto elapsed = std::chrono::steady_clock::now() - printed;
  // With 300 ms gone the limit is 1 + 1 = 2: one failure for the first pass and one for each full
  // retry interval.
  EXPECT_LE(countInPortLog("EndDocPort ERROR: no service contact"), static_cast<size_t>(elapsed / kRetry) + 1);
  EXPECT_TRUE(hasJob(printer_, id));
  // Passes that get as far as the hand-over may also ask for the address, so only the notices are
  // counted here.
  const auto told = tray.messages();
  EXPECT_EQ(std::count(told.begin(), told.end(), Bytes{TRAY_REQUEST_NO_SERVICE_CONTACT}), 1);
  // Stopped, the spooler ends the pass it may be in; none leaves a file.
  spooler_.reset();
  EXPECT_TRUE(spoolFiles().empty());
  // Killed only after the spooler has stopped, so that no pass runs without the pipe.
  impostor.kill();
}

// The spooler's events of failed port writes for the job: their error codes.
std::vector<std::u16string> failedWritesOf(DWORD jobId) {
  std::vector<std::u16string> errors;
  // The job id is the first string of the event and the error code the sixth. The size is tested
  // first, so that both indexes exist.
  for (const auto& event : platform::readEventLog(u"Print"))
    if (event.eventId == 372 && event.strings.size() == 7 && event.strings[0] == utf8ToWide(std::to_string(jobId)))
      errors.push_back(event.strings[5]);
  return errors;
}

// Goes by the name rather than by an empty folder, so other files on the volume do not count.
bool holdsCaptureFile() {
  const auto files = spoolFiles();
  return std::any_of(files.begin(), files.end(), [](const auto& file) { return file.filename().string().starts_with("Vmr"); });
}

// A write that fails halfway must reach the spooler as an error, leave no partial file and lose
// nothing: once there is room, the whole document is captured from the start.
TEST_F(Capture, AFullSpoolFolderFailsThePortWriteVisiblyAndTheJobPrintsOnceThereIsRoom) {
  // Mounted in place of the spool folder before the spooler starts, so that the monitor works on
  // the small volume from its first job.
  testsupport::SmallVolume volume(kSpoolFolder, 1024 * 1024);
  if (!volume.mounted()) GTEST_SKIP() << "needs root to make a small file system";
  setSetting(u"PreSpoolCheck", 0);
  setSetting(u"PortDeleteJobOnSpoolDone", 1);
  startSpooler(50);
  addPrinter();
  const Caller who = caller();
  FakePipeServer service(product::kServicePipeName, nullptr);
  FakePipeServer tray(trayPipeName(who.session), trayAddressReply);
  volume.fill();

  // Fits easily into the 1 MiB volume once it is released, but not while it is full.
  const std::string data = document(100000);
  const DWORD id = print(u"big.txt", data, 1);
  ASSERT_NE(id, 0u) << GetLastError();
  // The spooler hears the monitor's error and says so; the job waits in
  // error, not paused, and no part of it reaches the service.
  ASSERT_TRUE(testsupport::eventually([&] { return !failedWritesOf(id).empty(); }));
  // 112 is ERROR_DISK_FULL: the cause of the failed write arrives at the spooler unchanged.
  EXPECT_EQ(failedWritesOf(id)[0], u"112");
  EXPECT_TRUE(testsupport::eventually([&] {
    const auto jobs = jobsOf(printer_);
    return jobs.size() == 1 && (jobs[0].status & JOB_STATUS_ERROR) && !(jobs[0].status & JOB_STATUS_PAUSED);
  }));
  EXPECT_TRUE(testsupport::eventually([] { return !holdsCaptureFile(); }));
  // Checked while the volume is still full, so a hand-over of a partial file would show here.
  EXPECT_TRUE(service.messages().empty());

  volume.release();
  const auto messages = service.waitForMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  const PrintJobMessage message = decodeHandOver(messages[0]);
  EXPECT_EQ(message.spoolerJobId, id);
  // The complete document, so the bytes of the failed attempt were neither kept nor sent twice.
  // The message names a Windows path, which is mapped back to the host's for reading.
  EXPECT_EQ(readFile(*platform::hostPath(message.spoolFilePath)), data);
  EXPECT_TRUE(testsupport::eventually([&] { return !hasJob(printer_, id); }));
  // The volume goes out of scope with this test, before the fixture's own members, so the spooler
  // has to let go of the folder first.
  spooler_.reset();
}

// Runs the same job under two filters, one that matches nobody and one that names the submitter.
TEST_F(Capture, ThePortLogRecordsTheJobsOfTheFilteredUserOnly) {
  const Caller who = caller();
  for (const std::u16string& filter : {std::u16string(u"somebody-else"), who.user}) {
    SCOPED_TRACE(wideToUtf8(filter));
    setSetting(u"PreSpoolCheck", 0);
    setSetting(u"log", 1);
    setMonitorString(u"logUserName", filter);
    std::filesystem::remove(portLogFile());
    startSpooler();
    // The log is written at the start of the document: a queued printer
    // starts it once the whole job is spooled, so its page count is final.
    addPrinter(PRINTER_ATTRIBUTE_QUEUED);
    FakePipeServer service(product::kServicePipeName, nullptr);
    FakePipeServer tray(trayPipeName(who.session), trayAddressReply);
    const DWORD id = print(u"logged.txt", document(3000), 2);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(service.waitForMessages(1).size(), 1u);
    ASSERT_TRUE(testsupport::eventually([&] { return !hasJob(printer_, id); }));
    // Stopped before the log is read, so that the record of the job's end is in it.
    spooler_.reset();
    if (filter != who.user) {
      // Not even an empty file: a record that the filter drops never gets as far as opening the
      // log.
      EXPECT_FALSE(std::filesystem::exists(portLogFile()));
      continue;
    }
    const std::string log = readFile(portLogFile());
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // A record has 12 lines, the function and 11 details; the empty line after the job's end makes
    // 13.
    ASSERT_GE(lines.size(), 13u);
    // "YYYY-MM-DD hh:mm:ss " and the function, then the job's lines.
    EXPECT_EQ(lines[0].substr(4, 1) + lines[0].substr(7, 1) + lines[0].substr(10, 1) + lines[0].substr(13, 1) +
                  lines[0].substr(19, 1),
              "-- : ");
    // The time stamp with its trailing space takes 20 characters, so the function starts at index
    // 20.
    EXPECT_EQ(lines[0].substr(20), "StartDocPort start");
    const std::vector<std::string> job(lines.begin() + 1, lines.begin() + 7);
    EXPECT_EQ(job, (std::vector<std::string>{"document name: \tlogged.txt", "printer: \tQ1",
                                             "jobid:   \t" + std::to_string(id), "username:\t" + wideToUtf8(who.user),
                                             "domain:  \t" + wideToUtf8(who.domain), "totalpages:  \t2"}));
    // The DEVMODE fields, as the job carries them (0 for a job without one).
    const char* labels[] = {"dmcolor:  \t", "dmcopies:  \t", "dmduplex:  \t", "dmcollate:  \t", "dmpapersize:  \t"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(lines[7 + i].rfind(labels[i], 0), 0u) << lines[7 + i];
    // Only the record of the job's end is followed by an empty line, and it ends the log.
    EXPECT_EQ(lines[lines.size() - 13].substr(20), "EndDocPort end");
    EXPECT_EQ(lines.back(), "");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), 1);
    EXPECT_EQ(log.substr(log.size() - 2), "\n\n");
  }
}

// Plants settings for the user, prints twice and expects them to be removed with one broadcast in
// all.
TEST_F(Capture, ClearDevModeRemovesTheUsersPrinterSettingsAfterEachJob) {
  setSetting(u"PreSpoolCheck", 0);
  setSetting(u"clearDevMode", 1);
  startSpooler();
  addPrinter();
  const Caller who = caller();
  FakePipeServer service(product::kServicePipeName, nullptr);
  FakePipeServer tray(trayPipeName(who.session), trayAddressReply);
  HKEY perUser = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Printers\\DevModePerUser", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &perUser, nullptr),
            ERROR_SUCCESS);
  // The content does not matter; the test only looks at whether the value is still there.
  const BYTE settings[] = {1, 2, 3};
  ASSERT_EQ(RegSetValueExW(perUser, kPrinterName, 0, REG_BINARY, settings, sizeof settings), ERROR_SUCCESS);
  // The journal may hold earlier broadcasts, so the test counts from here.
  const size_t before = platform::readBroadcastJournal().size();

  // The first job finds the user's settings and removes them; the second
  // finds none and tells nobody.
  for (size_t jobs = 1; jobs <= 2; ++jobs) {
    const DWORD id = print(u"settings.txt", document(1000), 1);
    ASSERT_NE(id, 0u);
    // The service keeps its messages, so the second round waits for two in total.
    ASSERT_EQ(service.waitForMessages(jobs).size(), jobs);
    ASSERT_TRUE(testsupport::eventually([&] { return !hasJob(printer_, id); }));
  }
  spooler_.reset();
  EXPECT_EQ(RegQueryValueExW(perUser, kPrinterName, nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  RegCloseKey(perUser);
  const auto broadcasts = platform::readBroadcastJournal();
  // One more than before, not two: the second job found nothing to remove and sent no broadcast.
  ASSERT_EQ(broadcasts.size(), before + 1);
  EXPECT_EQ(broadcasts.back().message, static_cast<uint32_t>(WM_DEVMODECHANGE));
  EXPECT_EQ(broadcasts.back().text, kPrinterName);
}

// Needs an account named daemon on the host; it plays the user of the other session.
uint32_t daemonUid() { return getpwnam("daemon")->pw_uid; }

// Looks the domain up by account name, as the expected value for userDomain. The SID is fetched
// only because the call returns both.
std::u16string domainOfUser(const std::u16string& user) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  WCHAR domain[256];
  DWORD sidSize = sizeof sid, domainSize = 256;
  SID_NAME_USE use;
  EXPECT_TRUE(LookupAccountNameW(nullptr, user.c_str(), sid, &sidSize, domain, &domainSize, &use));
  return domain;
}
constexpr uint32_t kUserSession = 2;
// Fits into 32 bits, so the hand-over must carry 0x4242 in the low half and 0 in the high half.
constexpr uint64_t kUserLogonId = 0x4242;

// The session's tray client: its pipe belongs to the session's user.
TEST_CHILD_ROLE(trayClientOfTheUser) {
  FakePipeServer tray(trayPipeName(kUserSession), trayAddressReply);
  // The group goes first: once the user id is given up, the process may no longer change its
  // group.
  if (setgid(65534) != 0 || setuid(daemonUid()) != 0) return 100;
  // Keeps the pipe open until the test kills this process.
  pause();
  return 0;
}

// The user prints from a program of the session (root acting for the user).
TEST_CHILD_ROLE(printAsTheUser) {
  // Lasts to the end of the function, so the printer is opened and the document written as the
  // user, not as root.
  platform::ScopedImpersonation asUser(platform::identityOfUser(daemonUid()));
  std::u16string name = kPrinterName, documentName = u"session.txt";
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.data(), &printer, nullptr)) return 1;
  DOC_INFO_1W doc{documentName.data(), nullptr, nullptr};
  // Three pages of 10000 bytes each, so the captured file must equal document(30000) and the job
  // must count 3 pages.
  const std::string data = document(30000);
  // The first failing call clears ok and the later steps are skipped. The exit code then is 2,
  // while 1 means that the printer did not open.
  bool ok = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc)) != 0;
  for (int page = 0; ok && page < 3; ++page) {
    DWORD written = 0;
    ok = StartPagePrinter(printer) && WritePrinter(printer, const_cast<char*>(data.data() + page * 10000), 10000,
                                                   &written) &&
         EndPagePrinter(printer);
  }
  ok = ok && EndDocPrinter(printer);
  ClosePrinter(printer);
  return ok ? 0 : 2;
}

// Submitter and test differ here in account, session and logon, so a monitor that took these from
// its own process or from the test would be found out.
TEST_F(Capture, AUserInASessionIsNamedWithThatSessionsLogonAndAddress) {
  // Root is needed to write the session record, to change the child's user id and to act for the
  // user.
  ASSERT_EQ(geteuid(), 0u) << "the suite runs as root";
  {
    // The inner block closes the stream, so the record is on disk before the spooler and the
    // children start.
    std::ofstream record(platform::sessionRecordFolder() / std::to_string(kUserSession));
    // The user id is written before std::hex takes effect and stays decimal; only the logon id is
    // in hex.
    record << "uid=" << daemonUid() << "\nlogonid=0x" << std::hex << kUserLogonId << "\n";
  }
  setSetting(u"PreSpoolCheck", 0);
  setSetting(u"PortDeleteJobOnSpoolDone", 1);
  startSpooler();
  addPrinter();
  FakePipeServer service(product::kServicePipeName, nullptr);
  testsupport::ChildProcess tray("trayClientOfTheUser");
  // The child belongs to session 2 only after it has changed its user id. Printing before that, or
  // before its pipe is up, could leave the hand-over without the address.
  ASSERT_TRUE(testsupport::eventually([&] {
    DWORD session = 0;
    return ProcessIdToSessionId(static_cast<DWORD>(tray.pid()), &session) && session == kUserSession &&
           WaitNamedPipeW(trayPipeName(kUserSession).c_str(), 0);
  }));
  ASSERT_EQ(testsupport::runChild("printAsTheUser"), 0);

  const auto messages = service.waitForMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_EQ(typeOf(messages[0]), static_cast<uint32_t>(MESSAGE_TYPE_PRINT_JOB));
  const PrintJobMessage message = decodeHandOver(messages[0]);
  // These values belong to the daemon user's session; the test's own token would give others.
  EXPECT_EQ(message.userDomain, domainOfUser(u"daemon"));
  EXPECT_EQ(message.sessionId, kUserSession);
  EXPECT_EQ(message.logonIdLow, static_cast<uint32_t>(kUserLogonId));
  EXPECT_EQ(message.logonIdHigh, 0u);
  EXPECT_EQ(message.clientAddress, kAddress);
  PrinterJobInfo info;
  ASSERT_TRUE(deserializePrinterJobInfo(&info, message.blob.data(), static_cast<DWORD>(message.blob.size())));
  // The job in the blob must name the same user, so both parts of the message agree on who
  // printed.
  EXPECT_EQ(std::u16string(info.job.pUserName), utf8ToWide(getpwnam("daemon")->pw_name));
  EXPECT_EQ(std::u16string(info.printer.pPrinterName), kPrinterName);
  EXPECT_EQ(std::u16string(info.job.pDocument), u"session.txt");
  EXPECT_EQ(info.job.TotalPages, 3u);
  const auto files = spoolFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(platform::windowsPath(files[0]), message.spoolFilePath);
  EXPECT_EQ(readFile(files[0]), document(30000));
  // Handed over, the job leaves the queue (PortDeleteJobOnSpoolDone 1).
  EXPECT_TRUE(testsupport::eventually([&] { return jobsOf(printer_).empty(); }));
  spooler_.reset();
  // The tray client waits in pause and does not end by itself.
  tray.kill();
}

}  // namespace
}  // namespace monitortest
