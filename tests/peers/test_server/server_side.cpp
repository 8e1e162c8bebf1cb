/*
 * Builds the handlers that play the server's part for the client's commands, and sends the
 * commands that the server starts. A handler writes its answers to the connection of its Exchange
 * and reads follow-up batches into the request, where a test can look at them afterwards. The
 * senders either use a connection the caller holds or open their own to the client port, and hand
 * back what the client answered.
 */
#include "test_server/server_side.h"

#include <atomic>
#include <string>

namespace peer {

namespace {

Handler answerWith(Fields fields) {
  // The fields are captured by value because the handler runs later, on a worker thread, when the
  // caller's builder is gone.
  return [fields](Exchange& e) { e.connection.writeBatch({fields.message()}); };
}

// Reads count follow-up batches; stops at the first that does not arrive.
void readFollowUps(Exchange& e, size_t count) {
  for (size_t i = 0; i < count && e.readFollowUp(); ++i) {
  }
}

}  // namespace

Handler answerPrintRequest(uint16_t code, const std::string& serverJobUuid) {
  return answerWith(Fields().u16(code).str(serverJobUuid));
}

Handler answerSpoolDone(const SpoolDoneAnswer& a) {
  return answerWith(Fields()
                        .u16(a.status)
                        .str(a.printerAddress)
                        .i32(a.printerPort)
                        .str(a.lprQueueName)
                        .wstr(a.snmpCommunity)
                        .i32(a.snmpIndex));
}

Handler answerJobExists(uint8_t known) { return answerWith(Fields().u8(known)); }

Handler answerQueueStatus(uint16_t verdict, const std::string& queueUuid) {
  return answerWith(Fields().u16(verdict).str(queueUuid));
}

Handler answerRegistration(uint16_t result, const std::string& text, const std::string& registrationId) {
  return answerWith(Fields().u16(result).str(text).str(registrationId));
}

Handler answerHandoverResult() { return answerWith(Fields().u8(1)); }

Handler runInstallExchange(InstallScript script, std::shared_ptr<InstallOutcome> outcome) {
  return [script, outcome](Exchange& e) {
    Connection& c = e.connection;
    // An answer other than 1 ends the exchange after this byte and leaves the outcome untouched.
    if (!c.writeBatch({Fields().u8(script.answer).message()}) || script.answer != 1) return;
    if (!c.writeBatch({script.printerInfo.message()})) return;
    // The status is kept but not examined: the driver files follow whatever it says.
    if (!e.readFollowUp()) return;  // the driver status
    if (!c.writeBatch({script.driverFiles.message()})) return;
    InstallOutcome done;
    if (script.file) done.file = sendFile(c, script.file->first, script.file->second);
    if (script.block) done.block = sendBlock(c, *script.block);
    // Stored in one go at the end, before serve() marks the request handled, so a test that waited
    // for that sees it complete.
    if (outcome) *outcome = done;
  };
}

Handler acceptInventory(size_t ackCount) {
  return [ackCount](Exchange& e) {
    const Message* data = e.request.data();
    if (!data) return;
    FieldReader r(*data);
    // These reads only move the reader up to the printer count; leaving one out would take the
    // count from the wrong bytes.
    for (int i = 0; i < 4; ++i) r.wstr();
    r.u32();
    r.u32();
    r.u16();
    r.u16();
    r.u16();
    r.u8();
    const uint16_t printers = r.u16();
    if (!e.connection.writeBatch({Fields().u8(1).message()})) return;
    // With three printers counted and ackCount 1, one batch is read and acknowledged, then the
    // handler returns and the connection is closed.
    for (size_t i = 0; i < printers && i < ackCount; ++i) {
      if (!e.readFollowUp() || !e.connection.writeBatch({Fields().u8(1).message()})) return;
    }
  };
}

Handler acceptSync() {
  return [](Exchange& e) {
    if (const Message* data = e.request.data()) readFollowUps(e, FieldReader(*data).u16());
  };
}

Handler acceptSnmpGetResult() {
  return [](Exchange& e) {
    const Message* data = e.request.data();
    if (!data) return;
    FieldReader r(*data);
    r.str();
    r.u8();
    readFollowUps(e, r.u16());
  };
}

Handler acceptSnmpWalkResult() {
  return [](Exchange& e) {
    const Message* data = e.request.data();
    if (!data) return;
    FieldReader r(*data);
    r.str();
    r.u8();
    // The sum is a size_t and cannot wrap at 65535; counts 2 and 3 mean five batches.
    const size_t first = r.u16();
    readFollowUps(e, first + r.u16());
  };
}

Handler acceptPrintRequests() {
  // serve() copies the handler for each connection, so the copies share one counter through the
  // pointer. It is atomic because several workers may count at once.
  auto counter = std::make_shared<std::atomic<int>>(0);
  return [counter](Exchange& e) { answerPrintRequest(0, "server-job-" + std::to_string(++*counter))(e); };
}

// Registering a command again replaces its handler, so a test can call this first and then
// override single commands.
void installStandardHandlers(TestServer& server) {
  server.on(1, acceptPrintRequests());
  server.on(2, answerSpoolDone({}));
  server.on(13, answerQueueStatus(1, ""));
  server.on(14, acceptSync());
  server.on(15, acceptInventory());
  server.on(20, answerRegistration(0, "", "registration-1"));
  server.on(25, answerHandoverResult());
  server.on(40, acceptSnmpGetResult());
  server.on(41, acceptSnmpWalkResult());
  server.on(59, answerJobExists(1));
}

namespace {

// Sends the header in a batch of its own and waits for the client's two numbers. Gives nothing
// when the write fails or no message comes back.
std::optional<std::pair<int32_t, int32_t>> headerThenAcknowledgement(Connection& c, uint16_t command,
                                                                    uint16_t version) {
  if (!c.writeBatch({commandHeader(command, version)})) return std::nullopt;
  auto ack = c.readBatch();
  if (!ack || ack->empty()) return std::nullopt;
  FieldReader r((*ack)[0]);
  // Read in its own statement because function arguments have no fixed order of evaluation; two
  // reads inside make_pair could swap the numbers.
  const int32_t first = r.i32();
  return std::make_pair(first, r.i32());
}

}  // namespace

std::optional<std::pair<int32_t, int32_t>> sendJobPageInfoRequest(Connection& c, uint16_t version,
                                                                  const Fields& fields) {
  auto ack = headerThenAcknowledgement(c, 34, version);
  // The fields go out whatever the two numbers say; judging them is left to the caller.
  if (ack) c.writeBatch({fields.message()});
  return ack;
}

std::optional<std::pair<int32_t, int32_t>> sendSnmpRequest(Connection& c, uint16_t version, const Fields& fields,
                                                           const std::vector<Fields>& counters) {
  auto ack = headerThenAcknowledgement(c, 39, version);
  if (!ack) return ack;
  c.writeBatch({fields.message()});
  for (const Fields& counter : counters) c.writeBatch({counter.message()});
  return ack;
}

BlockOutcome sendPrintDivert(Connection& c, uint16_t version, const Fields& fields, const Bytes& block,
                             std::optional<size_t> sendBytes) {
  if (!sendCommand(c, 54, version, fields)) return {};
  return sendBlock(c, block, sendBytes);
}

Fields& appendFollowPrint(Fields& f, const FollowPrintFields& r) {
  // The order is the wire order, not that of the names: extraText2 goes before extraText1.
  return f.u8(1)
      .str(r.printerId)
      .wstr(r.printerIp)
      .wstr(r.printerLocation)
      .wstr(r.printerLPRPort)
      .wstr(r.printerModel)
      .wstr(r.printerName)
      .u16(r.printerNetPort)
      .str(r.queueId)
      .wstr(r.extraText2)
      .wstr(r.extraText1)
      .u32(r.sessionId)
      .str(r.queueUuid)
      .wstr(r.printerComment);
}

}  // namespace peer

namespace peer {

Fields printCommenceFields(const Release& release) {
  Fields fields;
  // The empty string holds the place of a wire field for which Release has no value.
  fields.str(release.printerAddress).str("").str(release.lprQueueName).str(release.jobId);
  fields.u16(release.printerPort).wstr(release.userName).i32(release.lprJobNumber).wstr(release.jobName);
  return fields;
}

std::optional<uint16_t> releaseJob(uint16_t clientPort, const Release& release) {
  Connection c = sendCommand(clientPort, 3, 1, printCommenceFields(release));
  if (!c.isOpen()) return std::nullopt;
  const auto answer = c.readBatch();
  // An answer too short for a u16 counts as no answer, so the read below has its two bytes.
  if (!answer || answer->empty() || answer->front().payload.size() < 2) return std::nullopt;
  FieldReader reader(answer->front());
  return reader.u16();
}

std::optional<uint8_t> deleteHeldJob(uint16_t clientPort, const std::string& jobId) {
  Fields fields;
  // The 0 stands where appendFollowPrint() would write its presence byte 1, so no record follows.
  fields.str(jobId).u8(0);
  Connection c = sendCommand(clientPort, 12, 1, fields);
  if (!c.isOpen()) return std::nullopt;
  const auto answer = c.readBatch();
  if (!answer || answer->empty() || answer->front().payload.empty()) return std::nullopt;
  return answer->front().payload[0];
}

}  // namespace peer
