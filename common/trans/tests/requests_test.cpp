// The requests this computer sends, against the test server: each request's
// command, version and data message byte for byte (the expected bytes come
// from the test server's own codec), the answers read, and the results.
#include <gtest/gtest.h>

#include <functional>

#include "common/trans/chux_comm_class.h"
#include "test_server/server_side.h"
#include "trans_fixture.h"

namespace {

using peer::Bytes;
using peer::Fields;
using trans::CHUXCommClass;
using transtest::LogRecorder;

// Checks what a client object puts on the wire and what it makes of the answers. A test registers
// a handler where an answer is needed, makes the call, and passes the request recorded under the
// next index to expectData, which compares command, version and payload. Calls that expect no
// answer run without a handler. Failures are provoked with a second client aimed at a closed port,
// or with a server that hangs up. The server is declared before the client because the client's
// initialiser asks it for the port.
class Requests : public transtest::ShortWaits {
 protected:
  // The request with this index as the server recorded it.
  peer::Request recorded(size_t index) { return server.request(index); }
  static constexpr auto expectData = transtest::expectData;

  peer::TestServer server;
  CHUXCommClass object{"127.0.0.1", server.port()};
};

// A job with its computer and queue facts filled in. printRequestFields repeats several of these
// values as literals, such as the service pack 1 and 2, the architecture 9, the session 3 and the
// logon id parts, so a change here needs the same change there. The request kind and the
// pass-through fields keep their defaults until a test sets them.
trans::PrintRequest portMonitorJob() {
  trans::PrintRequest f;
  f.userName = u"anna";
  f.domain = u"OFFICE";
  f.documentName = u"Report.pdf";
  f.queueUuid = "Q-1";
  f.clientUniqueId = "CU-9";
  f.driverPackage = "PKG-3";
  f.configUuid = "CFG-4";
  f.clientMode = 5;
  f.osMajor = 10;
  f.osMinor = 0;
  f.servicePackMajor = 1;
  f.servicePackMinor = 2;
  f.processorArchitecture = 9;
  f.localeName = u"de-DE";
  f.sessionId = 3;
  f.logonIdLow = 0x1234;
  f.logonIdHigh = -1;
  f.printerModel = u"Model X";
  f.machineName = u"\\\\PC-7";
  f.notifyName = u"anna";
  f.productType = 1;
  f.requestGuestPrint = true;
  return f;
}

// The 34 fields of command 1 version 11 as the server reads them; kind 3
// sends no computer or queue facts.
Fields printRequestFields(const trans::PrintRequest& f, bool library) {
  Fields x;
  x.wstr(f.userName).wstr(f.domain).wstr(f.documentName).str(f.queueUuid).str(f.clientUniqueId);
  // For a library's job the facts are blanked, not left out: empty strings and zeros keep their
  // places, so the count stays at 34 and later fields don't shift. User, document, queue id,
  // client id, session and machine name are sent in both forms.
  x.str(library ? "" : f.driverPackage).str(library ? "" : f.configUuid).str("").str("");
  x.u16(library ? 0 : f.clientMode).i32(library ? 0 : f.osMajor).i32(library ? 0 : f.osMinor);
  x.u16(library ? 0 : 1).u16(library ? 0 : 2).u16(library ? 0 : 9).wstr(library ? u"" : f.localeName);
  x.i32(3).i32(0x1234).i32(-1).str(f.requestText).u8(0);
  x.wstr(library ? u"" : f.printerModel).wstr(f.machineName).wstr(f.notifyName);
  x.u8(library ? 0 : 1).u8(f.requestKind);
  // The pass-through fields are not blanked for a library; the second half of the test fills them
  // to show that they arrive.
  x.str(f.passThroughText).u8(f.passThroughFlag ? 1 : 0).i32(f.passThroughFlag2).wstr(f.widePassThroughText);
  x.u16(0).u16(2).u16(0).u8(1);  // fields 31 to 33 (32 = 2) and RequestGuestPrint
  return x;
}

TEST_F(Requests, PrintRequestSendsItsThirtyFourFieldsAndReadsTheVerdict) {
  server.on(1, peer::answerPrintRequest(trans::PRINT_RES_OK_UPDATE_QUEUE, "server-job-77"));
  trans::PrintRequest job = portMonitorJob();
  // The values 99 and "stale" can't be mistaken for the server's answer, so the checks below prove
  // that both outputs were overwritten.
  uint16_t code = 99;
  std::string uuid = "stale";
  ASSERT_EQ(object.sendPrintRequest(job, code, uuid), trans::kDone);
  EXPECT_EQ(code, trans::PRINT_RES_OK_UPDATE_QUEUE);
  EXPECT_EQ(uuid, "server-job-77");
  const peer::Request plain = recorded(0);
  expectData(plain, 1, 11, printRequestFields(job, false));
  // Compares nine raw bytes, offsets 9 to 17, with literals. The other expectations come from the
  // test server's codec, so an error shared by client and codec would only show here.
  EXPECT_EQ(Bytes(plain.wire.begin() + 9, plain.wire.begin() + 18),
            (Bytes{0x00, 0x09, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x01, 0x00}));

  // A library's job (kind 3) carries none of the computer's facts.
  job.requestKind = 3;
  job.passThroughText = "pass";
  job.passThroughFlag = true;
  job.passThroughFlag2 = 17;
  job.widePassThroughText = u"wide";
  ASSERT_EQ(object.sendPrintRequest(job, code, uuid), trans::kDone);
  // The handler set at the start answers this second request as well, which is recorded under
  // index 1.
  expectData(recorded(1), 1, 11, printRequestFields(job, true));
}

TEST_F(Requests, APrintRequestThatCannotConnectOrIsNotAnsweredFails) {
  // The connection succeeds but is closed without an answer, so the call gets past openConnection
  // and fails while reading the reply. The two log texts tell these stages apart.
  server.on(1, peer::Script{.closeAtOnce = true});
  CHUXCommClass closed("127.0.0.1", peer::closedPort());
  LogRecorder log;
  uint16_t code = 5;
  std::string uuid = "stale";
  EXPECT_EQ(closed.sendPrintRequest(portMonitorJob(), code, uuid, log.callback()), trans::kFailed);
  // A failed call must still clear its outputs. The caller gets 0 and an empty id, not the 5 and
  // "stale" left from before.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(uuid, "");
  EXPECT_TRUE(log.has("CHUXCommClass::sendPrintRequest openConnection failed")) << log.all();

  // A fresh recorder, so that the text found below can't come from the first call.
  LogRecorder quiet;
  EXPECT_EQ(object.sendPrintRequest(portMonitorJob(), code, uuid, quiet.callback()), trans::kFailed);
  EXPECT_TRUE(quiet.has("CHUXCommClass::sendPrintRequest getMessageIX failed")) << quiet.all();
}

TEST_F(Requests, SpoolDoneSendsTheJobFactsAndReadsThePrinterOfTheQueue) {
  server.on(2, peer::answerSpoolDone({.status = 1,
                                      .printerAddress = "10.0.0.5",
                                      .printerPort = 9100,
                                      .lprQueueName = "lp",
                                      .snmpCommunity = u"public",
                                      .snmpIndex = 2}));
  // The data size of 70000 is above 65535 and so shows that the field travels as a 32-bit value,
  // while pages, paper size and copies go as 16 bits. The empty reserved string is still sent,
  // which keeps the client address in its place.
  trans::SpoolDone done{.jobId = "J-1",
                        .totalPages = 12,
                        .dataSize = 70000,
                        .paperSize = 9,
                        .duplex = 2,
                        .colour = 1,
                        .handOverPreference = 1,
                        .copies = 3,
                        .reserved = "",
                        .clientAddress = "10.1.1.1"};
  trans::SpoolDoneReply reply;
  ASSERT_EQ(object.sendPrintSpoolDone(done, reply), trans::kDone);
  expectData(recorded(0), 2, 5,
             Fields().str("J-1").u16(12).i32(70000).u16(9).u8(2).u8(1).u8(1).u16(3).str("").str("10.1.1.1"));
  // The reply's status is the server's own verdict, separate from the kDone that the call
  // returned.
  EXPECT_EQ(reply.status, 1);
  EXPECT_EQ(reply.printerAddress, "10.0.0.5");
  EXPECT_EQ(reply.printerPort, 9100);
  EXPECT_EQ(reply.lprQueueName, "lp");
  EXPECT_EQ(reply.snmpCommunity, u"public");
  EXPECT_EQ(reply.snmpIndex, 2);
}

TEST_F(Requests, RequestsWithoutAnAnswerCarryTheirFieldsInOrder) {
  const trans::ClientDescription client = transtest::sampleClient();
  trans::PrinterJobInfo job;
  job.watcherFlag = 1;
  job.osMajor = 10;
  job.colour = 2;
  job.copies = 1;
  job.printerName = u"Foreign";
  job.totalPages = 4;
  job.userName = u"anna";
  job.lprQueueName = u"lp";
  job.portNumber = 515;
  job.snmpIndex = 1;
  job.productType = 1;
  job.jobSize = 4096;
  Fields jobFields;
  jobFields.i32(1).i32(10).i32(0).u16(0).u16(0).u16(0).u16(2).u16(1).u16(0).u16(0).wstr(u"Foreign").u16(4);
  jobFields.wstr(u"anna");
  // Thirteen wide strings of the job are left unset between the user name and the LPR queue name.
  // Each is sent as an empty string, so a wrong number here would shift every field that follows.
  for (int i = 0; i < 13; ++i) jobFields.wstr(u"");
  jobFields.wstr(u"lp").u16(515).wstr(u"").u8(1).u8(1).i32(4096);

  // Each case holds its call as a function, so nothing is sent while the table is built. The two
  // sendJobPageInfo cases pick their overload by argument types: uint8_t{0} leads to version 3 of
  // command 35, uint16_t{7} to version 1. Arguments and wire order may differ too: the print state
  // takes the job id first but sends it last.
  struct Case {
    const char* name;
    std::function<int()> send;
    uint16_t command, version;
    Fields fields;
  } cases[] = {
      {"print state", [&] { return object.sendPrintState("J-1", 3); }, 4, 1, Fields().u8(3).str("J-1")},
      {"print result", [&] { return object.sendPrintResult("J-1", 70000 & 0xFFFF, 1); }, 5, 1,
       Fields().str("J-1").u16(70000 & 0xFFFF).u8(1)},
      {"progress", [&] { return object.sendJobProgress("J-1", 123456, 65534); }, 11, 1,
       Fields().str("J-1").i32(123456).u16(65534)},
      {"page probe", [&] { return object.sendJobPageInfo("J-1", uint8_t{0}, 3, 2, 5, -1); }, 35, 3,
       Fields().str("J-1").u16(3).u16(2).u16(5).i32(-1).u8(0)},
      {"inspection", [&] { return object.sendJobPageInfo("J-1", uint16_t{7}, uint16_t{2}, uint8_t{1}); }, 35, 1,
       Fields().str("J-1").u16(7).u16(2).u8(1)},
      {"divert result", [&] { return object.sendPrintDivertResult("J-1", 4); }, 55, 1, Fields().str("J-1").u16(4)},
      {"install done", [&] { return object.sendInstallDone("I-5", 1); }, 9, 1, Fields().str("I-5").u8(1)},
      {"registration ack", [&] { return object.sendPrinterRegistrationAck("R-1", 2); }, 21, 1,
       Fields().str("R-1").u16(2)},
      {"queue access", [&] { return object.sendQueueAccess(1, "Q-1", client); }, 22, 1,
       Fields().u16(1).str("Q-1").str("").wstr(u"PC-7").wstr(u"anna").wstr(u"OFFICE")},
      {"printer job", [&] { return object.sendPrinterJobInfo(job); }, 53, 1, jobFields},
  };
  // Takes effect for all the cases, since their calls run only in the loop below. Loopback is an
  // address from which the test server can be reached.
  object.setLocalBindAddress("127.0.0.1");
  size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.send(), trans::kDone);
    // Fetching each request before the next call is made ties index and case together.
    expectData(recorded(index++), c.command, c.version, c.fields);
  }

  // Against a closed port each fails; progress says so with 1.
  CHUXCommClass closed("127.0.0.1", peer::closedPort());
  EXPECT_EQ(closed.sendPrintState("J-1", 3), trans::kFailed);
  // A caller that compares only with kFailed would miss this failure.
  EXPECT_EQ(closed.sendJobProgress("J-1", 0, 0), trans::kNoData);
  EXPECT_EQ(closed.sendQueueAccess(0, "Q", client), trans::kFailed);
}

TEST_F(Requests, JobExistsOnlyWhenTheServerSaysOtherwise) {
  server.on(59, peer::answerJobExists(0));
  // Starts as true, so that false has to come from the server's answer of 0.
  bool exists = true;
  ASSERT_EQ(object.jobExistOnServer("J-1", exists), trans::kDone);
  EXPECT_FALSE(exists);
  expectData(recorded(0), 59, 1, Fields().str("J-1"));
  CHUXCommClass closed("127.0.0.1", peer::closedPort());
  exists = false;
  EXPECT_EQ(closed.jobExistOnServer("J-1", exists), trans::kFailed);
  // When the server can't be asked, the call fails and also sets exists to true. A job is thus
  // reported as gone only on the server's word, even to a caller that looks at the flag alone.
  EXPECT_TRUE(exists);
}

}  // namespace
