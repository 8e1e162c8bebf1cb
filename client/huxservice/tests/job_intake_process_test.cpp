// Job intake against the running service: job messages on its command pipe,
// the test server on loopback answering the print request and the
// spool-done report, the job files in the spool folder and the job store.
#include <gtest/gtest.h>
#include <windows.h>

#include <platform/eventlog_reader.h>
#include <platform/paths.h>
#include <platform/service_protocol.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/huxservice/job_store.h"
#include "client/huxservice/service_pipe.h"
#include "common/pipe_client_open.h"
#include "common/pipe_codec.h"
#include "common/print_job_message.h"
#include "common/product.h"
#include "common/queue_records.h"
#include "common/registry_helpers.h"
#include "common/service_pipe_client.h"
#include "common/string_helpers.h"
#include "support/child_process.h"
#include "support/platform_process.h"
#include "test_server/server_side.h"
#include "client/huxservice/tests/service_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace servicetest;

// The job-information blob a port monitor sends for a job printed to the
// printer.
std::vector<uint8_t> jobBlob(const std::u16string& printerName) {
  std::u16string printer = printerName, user = u"alice", document = u"Quarterly report.pdf", machine = u"\\\\WS17",
                 notify = u"alice";
  PRINTER_INFO_2W printerInfo{};
  printerInfo.pPrinterName = printer.data();
  JOB_INFO_2W job{};
  job.pPrinterName = printer.data();
  job.pUserName = user.data();
  job.pDocument = document.data();
  job.pMachineName = machine.data();
  job.pNotifyName = notify.data();
  job.TotalPages = 3;
  return PrinterJobInfo::copyOf(printerInfo, job).toBlob();
}

PrintJobMessage jobMessage(const std::u16string& spoolFile, const std::u16string& printerName = kHoldPrinter) {
  PrintJobMessage message;
  message.spoolerJobId = 7;
  message.userDomain = u"CORP";
  message.sessionId = 2;
  message.logonIdLow = 0x1234;
  message.logonIdHigh = 0;
  message.spoolFilePath = spoolFile;
  message.blob = jobBlob(printerName);
  return message;
}

// A local user who is not the spooler's account hands over a job.
TEST_CHILD_ROLE(job_from_a_user) {
  if (!testsupport::becomeOrdinaryUser()) return 100;
  const auto bytes = encodePrintJobMessage(MESSAGE_TYPE_PRINT_JOB, jobMessage(utf8ToWide(args[0])));
  HANDLE pipe = openServicePipe();
  DWORD written = 0;
  const BOOL ok = WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(pipe);
  return ok ? 0 : 10;
}

// A port monitor's hand-over: true when the whole message was written, which
// the monitor takes as the service having the job. A busy pipe is waited for
// briefly: one that ends while it is waited for refuses the job all the same.
bool handOver(const std::vector<uint8_t>& bytes) {
  HANDLE pipe = openPipeWaitingWhileBusy(client::kServicePipeName, 0, 500);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool whole = WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                     written == bytes.size();
  CloseHandle(pipe);
  return whole;
}

class JobIntake : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.isListening());
    installServiceProgram();
    makeJobFolders();
    setServiceSettings(u"127.0.0.1", server_.port(), peer::listenablePort());
    // The identity start-up chooses: a stored created UUID.
    setText(kRoot, u"ClientUniqueIdList", u"CREATED");
    setText(kRoot, u"CreatedUUID", u"client-17");
    setDword(kRoot, u"ClientMode", 5);
    setDword(kRoot, u"ServerPrintTimeout", 600);
    setServiceProcessSettings();
    setDword(kRoot, u"RequestRetryWaitms", 1);
    // The product queue and the spooler printer tagged with it.
    createKey(kPrintersKey + kHoldPrinter);
    ASSERT_TRUE(writeQueue(kQueue, kHoldPrinter, u"10.0.0.5", 515, u"hold", u"public", 1, u"main", u"", u"LaserModel",
                           false, 0));
    runProgram("-is");
  }

  static void runProgram(const std::string& argument) { runServiceProgram(argument); }

  void startService() {
    service_.start();
    waitForCommandPipe();
  }

  // Stops the service; its pipe workers have finished when the stop returns.
  void stopService() { EXPECT_EQ(service_.stop(), static_cast<DWORD>(SERVICE_STOPPED)); }

  testsupport::ServiceManagerProcess manager_{5000, 10000};
  peer::TestServer server_;
  ServiceControl service_;
};

TEST_F(JobIntake, AJobMessageBecomesAJobHeldUnderTheServersUuidAndStaysHeldAfterARestart) {
  server_.on(1, peer::answerPrintRequest(0, "U-4711"));
  server_.on(2, peer::answerSpoolDone({0, "10.0.0.9", 9100, "", u"private", 2}));
  writeFile(spoolFolder() / "capture.tmp", "%!PS job bytes");
  startService();
  // Sent with the pipe client, as a port monitor does.
  const auto bytes = encodePrintJobMessage(MESSAGE_TYPE_PRINT_JOB, jobMessage(u"C:\\spool\\capture.tmp"));
  uint8_t result = 0xEE;
  ASSERT_TRUE(sendPipeRequest(bytes.data(), static_cast<DWORD>(bytes.size()), &result, nullptr));
  EXPECT_EQ(result, 0xEE);  // never answered

  const peer::Request request = server_.request(0);
  EXPECT_EQ(request.command, 1);
  EXPECT_EQ(request.version, 11);
  peer::FieldReader print(*request.data());
  EXPECT_EQ(print.wstr(), u"alice");
  EXPECT_EQ(print.wstr(), u"CORP");
  EXPECT_EQ(print.wstr(), u"Quarterly report.pdf");
  EXPECT_EQ(print.str(), std::string(kQueue.begin(), kQueue.end()));
  EXPECT_EQ(print.str(), "client-17");  // the client's unique identifier
  print.str(), print.str(), print.str(), print.str();  // driver package, configuration, two reserved texts
  EXPECT_EQ(print.u16(), 5);            // client mode
  EXPECT_EQ(print.i32(), 10);           // Windows 10.0
  EXPECT_EQ(print.i32(), 0);
  print.u16(), print.u16(), print.u16();  // service pack and processor architecture
  EXPECT_FALSE(print.wstr().empty());   // locale name
  EXPECT_EQ(print.i32(), 2);            // session
  EXPECT_EQ(print.i32(), 0x1234);       // logon id
  EXPECT_EQ(print.i32(), 0);
  EXPECT_EQ(print.str(), "");
  print.u8();
  EXPECT_EQ(print.wstr(), u"LaserModel");
  EXPECT_EQ(print.wstr(), u"\\\\WS17");
  EXPECT_EQ(print.wstr(), u"alice");
  print.u8();
  EXPECT_EQ(print.u8(), 0);  // request kind

  const peer::Request spoolDone = server_.request(1);
  EXPECT_EQ(spoolDone.command, 2);
  EXPECT_EQ(spoolDone.version, 5);
  peer::FieldReader done(*spoolDone.data());
  EXPECT_EQ(done.str(), "U-4711");
  EXPECT_EQ(done.u16(), 3);   // pages
  EXPECT_EQ(done.i32(), 14);  // bytes
  // The job file has its held name before the report goes out.
  EXPECT_EQ(spoolFiles(), std::vector<std::string>{"U-4711.velmora.x"});
  EXPECT_EQ(readFile(spoolFolder() / "U-4711.velmora.x"), "%!PS job bytes");

  stopService();
  EXPECT_EQ(server_.requests().size(), 2u);
  // The reply's printer port settings are the queue's now.
  EXPECT_EQ(getQueueIp(kQueue), u"10.0.0.9");
  EXPECT_EQ(getQueuePort(kQueue), 9100u);
  EXPECT_EQ(getQueueSnmpCommunity(kQueue), u"private");
  auto held = storedJobs();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]->serverJobUuid(), "U-4711");
  EXPECT_EQ(held[0]->dataFilePath(), u"C:\\spool\\U-4711.velmora.x");
  EXPECT_EQ(held[0]->queueUuid(), kQueue);
  EXPECT_EQ(held[0]->userDomain(), u"CORP");

  // After a restart the job is held again, and written back at the stop.
  startService();
  stopService();
  held = storedJobs();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]->serverJobUuid(), "U-4711");
  EXPECT_EQ(spoolFiles(), std::vector<std::string>{"U-4711.velmora.x"});
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(JobIntake, ATakenJobWhoseQueueIsToBeRenewedIsHeldAndTheQueueReinstalled) {
  server_.on(1, peer::answerPrintRequest(2, "U-renew"));
  server_.on(2, peer::answerSpoolDone({0, "10.0.0.5", 515, "hold", u"public", 1}));
  testsupport::SpoolerProcess spooler;
  writeFile(spoolFolder() / "capture.tmp", "bytes");
  startService();
  sendRaw(encodePrintJobMessage(MESSAGE_TYPE_PRINT_JOB, jobMessage(u"C:\\spool\\capture.tmp")));
  // After the report the queue's update asks its server about the queue.
  const peer::Request update = server_.request(2);
  stopService();
  ASSERT_EQ(server_.requests().size(), 3u);
  EXPECT_EQ(server_.requests()[1].command, 2);
  EXPECT_EQ(update.command, 8);
  peer::FieldReader updateFields(*update.data());
  updateFields.wstr();
  EXPECT_EQ(updateFields.str(), wideToUtf8(kQueue));
  const auto held = storedJobs();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]->serverJobUuid(), "U-renew");
  EXPECT_EQ(spoolFiles(), std::vector<std::string>{"U-renew.velmora.x"});
}

TEST_F(JobIntake, TheServersRefusalsRemoveTheJobAndActOnTheQueue) {
  // What the service asks of the queue management: an update of the queue
  // asks its server (command 8); a removal deletes the queue.
  struct Case {
    uint16_t code;
    bool updatesQueue;
    bool removesQueue;
  } cases[] = {
      {1, true, false},   // wrong driver: the queue is reinstalled
      {3, false, false},  // access denied
      {6, false, false},  // no printer, no action
      {7, false, true},   // no printer: the queue is removed
  };
  std::atomic<size_t> answered{0};
  server_.on(1, [&](peer::Exchange& e) { peer::answerPrintRequest(cases[answered++].code, "R-1")(e); });
  testsupport::SpoolerProcess spooler;
  startService();
  size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    writeFile(spoolFolder() / "capture.tmp", "bytes");
    sendRaw(encodePrintJobMessage(MESSAGE_TYPE_PRINT_JOB, jobMessage(u"C:\\spool\\capture.tmp")));
    EXPECT_EQ(server_.request(requests++).command, 1);
    // The job's file is deleted with the job.
    ASSERT_TRUE(testsupport::eventually([&] { return spoolFiles().empty(); }));
    if (c.updatesQueue) {
      EXPECT_EQ(server_.request(requests++).command, 8);
    }
    if (c.removesQueue) {
      EXPECT_TRUE(testsupport::eventually([] { return !queueExists(kQueue); }));
    }
  }
  stopService();
  EXPECT_EQ(server_.requests().size(), requests);  // no spool-done report
  EXPECT_TRUE(storedJobs().empty());
}

TEST_F(JobIntake, AJobMessageForAFileOutsideTheSpoolFolderOrAPrinterOutsideTheProductIsDropped) {
  fs::create_directories(spoolFolder() / "sub");
  writeFile(driveC() / "outside.tmp", "private");
  writeFile(spoolFolder() / "sub" / "deep.tmp", "private");
  fs::create_symlink(driveC() / "outside.tmp", spoolFolder() / "link.tmp");
  startService();
  const std::u16string outside[] = {u"C:\\outside.tmp", u"C:\\spool\\..\\outside.tmp", u"C:\\spool\\sub\\deep.tmp",
                                    u"C:\\spool\\sub", u"C:\\spool\\link.tmp"};
  for (const auto& file : outside) sendRaw(encodePrintJobMessage(MESSAGE_TYPE_PRINT_JOB, jobMessage(file)));
  waitForEvents(u"names a spool file that is not in the spool folder; the job is dropped", std::size(outside));
  EXPECT_EQ(readFile(driveC() / "outside.tmp"), "private");
  EXPECT_EQ(readFile(spoolFolder() / "sub" / "deep.tmp"), "private");
  EXPECT_TRUE(fs::is_symlink(spoolFolder() / "link.tmp"));
  fs::remove(spoolFolder() / "link.tmp");

  // The job hand-over is the spooler's: anyone else's is refused.
  writeFile(spoolFolder() / "capture.tmp", "a user's bytes");
  ASSERT_EQ(testsupport::runChild("job_from_a_user", {"C:\\spool\\capture.tmp"}), 0);
  waitForEvents(u"Refused MESSAGE_TYPE_PRINT_JOB from a caller who may not send it");
  EXPECT_EQ(readFile(spoolFolder() / "capture.tmp"), "a user's bytes");

  // A printer that is not one of the product's queues: the file is the
  // service's, and is deleted with the job that cannot be registered.
  sendRaw(encodePrintJobMessage(MESSAGE_TYPE_PRINT_JOB, jobMessage(u"C:\\spool\\capture.tmp", u"Office Printer")));
  waitForEvents(u"Office Printer is not a Velmora printer, will not submit the job");
  // The event is written before the file is deleted with the job.
  EXPECT_TRUE(testsupport::eventually([] { return spoolFiles() == std::vector<std::string>{"sub"}; }))
      << "the dropped job's file is still in the spool folder";
  EXPECT_EQ(spoolFiles(), std::vector<std::string>{"sub"});
  stopService();
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(storedJobs().empty());
}

TEST_F(JobIntake, AHandOverDuringTheStopIsEitherHeldOrRefusedNeverLost) {
  std::atomic<int> registered{0};
  server_.on(1, [&](peer::Exchange& e) { peer::answerPrintRequest(0, "S-" + std::to_string(++registered))(e); });
  server_.on(2, peer::answerSpoolDone({0, "10.0.0.9", 9100, "", u"private", 2}));
  startService();
  std::atomic<bool> stopped{false};
  size_t taken = 0;
  std::vector<std::string> refused;
  // Hands over one job after another, across the stop, until one is refused
  // after it.
  std::thread monitor([&] {
    for (int i = 0; !stopped || refused.empty(); ++i) {
      const std::string name = "capture-" + std::to_string(i) + ".tmp";
      writeFile(spoolFolder() / name, name);
      if (handOver(encodePrintJobMessage(MESSAGE_TYPE_PRINT_JOB, jobMessage(u"C:\\spool\\" + utf8ToWide(name)))))
        ++taken;
      else
        refused.push_back(name);
    }
  });
  server_.request(4);  // the hand-overs run
  stopService();
  stopped = true;
  monitor.join();
  // Every job the monitor handed over is held; every one it was refused is
  // untouched, for the spooler to offer again.
  EXPECT_EQ(storedJobs().size(), taken);
  for (const auto& name : refused) EXPECT_EQ(readFile(spoolFolder() / name), name);
}

TEST_F(JobIntake, AJobWhoseRegistrationTheStopCutShortIsKeptAndRegisteredAtTheNextStart) {
  setDword(kRoot, u"Retries", 40);
  setDword(kRoot, u"RedundancyMode", 1);  // a decision would drop the job
  server_.on(1, peer::Script{.closeAtOnce = true});
  writeFile(spoolFolder() / "capture.tmp", "cut short");
  startService();
  sendRaw(encodePrintJobMessage(MESSAGE_TYPE_PRINT_JOB, jobMessage(u"C:\\spool\\capture.tmp")));
  server_.request(2);  // retrying, with waits that grow towards a minute
  stopService();
  auto stored = storedJobs();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->serverJobUuid(), "");
  EXPECT_EQ(stored[0]->handled(), 0);
  EXPECT_EQ(readFile(platform::hostPath(stored[0]->dataFilePath()).value()), "cut short");

  server_.on(1, peer::answerPrintRequest(0, "U-late"));
  server_.on(2, peer::answerSpoolDone({0, "10.0.0.9", 9100, "", u"private", 2}));
  const size_t before = server_.requests().size();
  startService();
  ASSERT_TRUE(testsupport::eventually([&] {
    for (const auto& r : server_.requests())
      if (r.command == 2 && r.handled) return true;
    return false;
  }));
  EXPECT_EQ(server_.request(before).command, 1);
  stopService();
  stored = storedJobs();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->serverJobUuid(), "U-late");
  EXPECT_EQ(readFile(spoolFolder() / "U-late.velmora.x"), "cut short");
}

TEST_F(JobIntake, UnansweredRequestsAreRetriedWithDoublingWaitsAndTheJobIsDecidedAbout) {
  setDword(kRoot, u"Retries", 2);
  // Jobs whose server stays silent are dropped.
  setDword(kRoot, u"RedundancyMode", 1);
  server_.on(1, peer::Script{.closeAtOnce = true});
  writeFile(spoolFolder() / "capture.tmp", "bytes");
  startService();
  sendRaw(encodePrintJobMessage(MESSAGE_TYPE_PRINT_JOB, jobMessage(u"C:\\spool\\capture.tmp")));
  waitForEvents(u"CHUXCommClass::sendPrintRequest failed for document name: Quarterly report.pdf");
  // The server records a request once it has closed it, which may be after
  // the service has given up on it.
  server_.request(2);
  EXPECT_EQ(server_.requests().size(), 3u);  // once, then once per retry
  EXPECT_EQ(countEvents(u"CHUXCommClass::sendPrintRequest call retry 1"), 1u);
  EXPECT_EQ(countEvents(u"CHUXCommClass::sendPrintRequest call retry 2"), 1u);
  EXPECT_EQ(countEvents(u"CHUXCommClass::sendPrintRequest call retry 3"), 0u);
  // The short-lived kind's job is removed when its server does not answer.
  writeFile(spoolFolder() / "short.tmp", "bytes");
  PrintJobMessage shortLived = jobMessage(u"C:\\spool\\short.tmp");
  shortLived.requestKind = 3;
  sendRaw(encodePrintJobMessage(MESSAGE_TYPE_PRINT_JOB, shortLived));
  waitForEvents(u"CHUXCommClass::sendPrintRequest failed for document name: Quarterly report.pdf", 2);
  ASSERT_TRUE(testsupport::eventually([&] { return spoolFiles().empty(); }));
  server_.request(5);
  EXPECT_EQ(server_.requests().size(), 6u);

  // Taken, but the spool-done report gets no answer: the job meets the same
  // decision.
  server_.on(1, peer::answerPrintRequest(0, "U-unreported"));
  server_.on(2, peer::Script{.closeAtOnce = true});
  writeFile(spoolFolder() / "second.tmp", "more bytes");
  sendRaw(encodePrintJobMessage(MESSAGE_TYPE_PRINT_JOB, jobMessage(u"C:\\spool\\second.tmp")));
  waitForEvents(u"sendPrintSpoolDone failed for document name: Quarterly report.pdf");
  EXPECT_EQ(countEvents(u"CHUXCommClass::sendPrintSpoolDone call retry 2"), 1u);
  // The decision comes after the event; a stop before it keeps the job.
  EXPECT_TRUE(testsupport::eventually([] { return spoolFiles().empty(); }));
  stopService();
  server_.request(9);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 10u);
  for (size_t i = 7; i < 10; ++i) EXPECT_EQ(requests[i].command, 2);
  EXPECT_TRUE(storedJobs().empty());
  EXPECT_TRUE(spoolFiles().empty());
}

// The pre-spool check, as a port monitor sends it at the start of a document.
std::vector<uint8_t> preSpoolCheck(const std::u16string& printerName) {
  pipecodec::PipeWriter w;
  w.u32(MESSAGE_TYPE_PRE_SPOOL_CHECK).u32(1);
  w.wide(printerName).wide(u"alice").wide(u"CORP").wide(u"Quarterly report.pdf").wide(u"\\\\WS17").wide(u"alice");
  w.u32(2).u32(0x1234).u32(0).narrow("").u8(0);
  return w.take();
}

struct PreSpoolReply {
  std::string serverJobUuid;
  int32_t result = 0;
};

PreSpoolReply readPreSpoolReply(const std::vector<uint8_t>& reply) {
  pipecodec::PipeReader r(reply);
  PreSpoolReply parsed;
  parsed.serverJobUuid = r.narrow();
  parsed.result = r.i32();
  return parsed;
}

TEST_F(JobIntake, APreSpoolCheckRegistersTheJobAndTheCheckedHandOverHoldsIt) {
  server_.on(1, peer::answerPrintRequest(0, "U-checked"));
  server_.on(2, peer::answerSpoolDone({1, "10.0.0.5", 515, "hold", u"public", 1}));
  startService();
  // Not one of the product's queues: no request, result 6.
  auto reply = readPreSpoolReply(sendRaw(preSpoolCheck(u"Office Printer"), true));
  EXPECT_EQ(reply.serverJobUuid, "");
  EXPECT_EQ(reply.result, 6);
  waitForEvents(u"Office Printer is not a Velmora printer, will not submit the job");

  reply = readPreSpoolReply(sendRaw(preSpoolCheck(kHoldPrinter), true));
  EXPECT_EQ(reply.serverJobUuid, "U-checked");
  EXPECT_EQ(reply.result, 0);
  EXPECT_EQ(server_.request(0).command, 1);

  // The hand-over that carries the answer: no second print request.
  writeFile(spoolFolder() / "capture.tmp", "checked bytes");
  PrintJobMessage checked = jobMessage(u"C:\\spool\\capture.tmp");
  checked.serverJobUuid = reply.serverJobUuid;
  checked.checkResult = reply.result;
  checked.clientAddress = "192.0.2.44";
  // A version other than 1, and a job UUID that is not a plain name, are
  // dropped with the file left where it is.
  PrintJobMessage otherVersion = checked, pathUuid = checked;
  otherVersion.checkedVersion = 2;
  pathUuid.serverJobUuid = "..\\..\\elsewhere";
  sendRaw(encodePrintJobMessage(MESSAGE_TYPE_PRINT_JOB_CHECKED, otherVersion));
  sendRaw(encodePrintJobMessage(MESSAGE_TYPE_PRINT_JOB_CHECKED, pathUuid));
  waitForEvents(u"carries a job UUID that is not a plain name");
  EXPECT_EQ(spoolFiles(), std::vector<std::string>{"capture.tmp"});

  sendRaw(encodePrintJobMessage(MESSAGE_TYPE_PRINT_JOB_CHECKED, checked));
  const peer::Request spoolDone = server_.request(1);
  EXPECT_EQ(spoolDone.command, 2);
  peer::FieldReader done(*spoolDone.data());
  EXPECT_EQ(done.str(), "U-checked");
  done.u16(), done.i32(), done.u16(), done.u8(), done.u8(), done.u8(), done.u16();
  EXPECT_EQ(done.str(), "");            // reserved
  EXPECT_EQ(done.str(), "192.0.2.44");  // the session's thin-client address
  stopService();
  EXPECT_EQ(server_.requests().size(), 2u);
  const auto held = storedJobs();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]->serverJobUuid(), "U-checked");
  EXPECT_EQ(held[0]->dataFilePath(), u"C:\\spool\\U-checked.velmora.x");
}

}  // namespace
