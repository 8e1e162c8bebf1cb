// The server's side of each command, from the wire tables: the answers it
// gives to the client's requests, the exchanges of several steps (the queue
// installation, the inventory, the batches that follow a sync or an SNMP
// result), and the commands it sends to a client port that take more than
// one batch.
#pragma once

#include "test_server/test_server.h"

namespace peer {

// Command 1: {u16 PRINT_RES, S server job UUID}.
Handler answerPrintRequest(uint16_t code, const std::string& serverJobUuid);
// Accepts every print request, naming the jobs server-job-1, -2, ...
Handler acceptPrintRequests();
// Command 2: {u16 status, S printer address, i32 port, S LPR name, W community, i32 index}.
struct SpoolDoneAnswer {
  uint16_t status = 0;
  std::string printerAddress;
  int32_t printerPort = 0;
  std::string lprQueueName;
  std::u16string snmpCommunity;
  int32_t snmpIndex = 0;
};
Handler answerSpoolDone(const SpoolDoneAnswer& answer);
// Command 59: {u8 known}.
Handler answerJobExists(uint8_t known);
// Command 13: {u16 verdict, S queue UUID}.
Handler answerQueueStatus(uint16_t verdict, const std::string& queueUuid);
// Command 20: {u16 result, S text, S registration id}.
Handler answerRegistration(uint16_t result, const std::string& text, const std::string& registrationId);
// Command 25: {u8} when the client waits for it.
Handler answerHandoverResult();

// Command 8 and its steps on the one connection: the answer byte; when it
// is 1, the printer information, then the client's driver status (read into
// the follow-ups), the driver files, a file transfer and a block.
struct InstallScript {
  uint8_t answer = 1;
  Fields printerInfo;
  Fields driverFiles;
  std::optional<std::pair<std::u16string, Bytes>> file;  // name and content
  std::optional<Bytes> block;
};
struct InstallOutcome {
  FileOutcome file;
  BlockOutcome block;
};
Handler runInstallExchange(InstallScript script, std::shared_ptr<InstallOutcome> outcome = nullptr);

// Command 15: acknowledges the client batch and then each printer batch (as
// many as the first batch counts), stopping after ackCount printers.
Handler acceptInventory(size_t ackCount = SIZE_MAX);
// Commands 14, 40 and 41: reads the batches the first data message
// announces (its u16 count at the offset, or two counts for 41).
Handler acceptSync();
Handler acceptSnmpGetResult();
Handler acceptSnmpWalkResult();

// Answers every request above with a plain success, for the demo.
void installStandardHandlers(TestServer& server);

// Commands sent to a client port in more than one batch: 34 and 39 send the
// header alone, read the client's acknowledgement {i32, i32}, then send the
// fields (and, for 39, one batch per counter); 54 sends its fields and then
// the block. The acknowledgement is given back.
std::optional<std::pair<int32_t, int32_t>> sendJobPageInfoRequest(Connection& c, uint16_t version, const Fields& fields);
std::optional<std::pair<int32_t, int32_t>> sendSnmpRequest(Connection& c, uint16_t version, const Fields& fields,
                                                           const std::vector<Fields>& counters);
BlockOutcome sendPrintDivert(Connection& c, uint16_t version, const Fields& fields, const Bytes& block,
                             std::optional<size_t> sendBytes = std::nullopt);

// The follow-print record of commands 12 and 60 in wire order, with its
// presence byte 1.
struct FollowPrintFields {
  std::string printerId;
  std::u16string printerIp, printerLocation, printerLPRPort, printerModel, printerName;
  uint16_t printerNetPort = 0;
  std::string queueId;
  std::u16string extraText2, extraText1;
  uint32_t sessionId = 0;
  std::string queueUuid;
  std::u16string printerComment;
};
Fields& appendFollowPrint(Fields& fields, const FollowPrintFields& record);

}  // namespace peer

namespace peer {

// Command 3 (PRINT_COMMENCE): the server releases a held job to a printer,
// by LPR to the queue named or, with no LPR queue name, by raw TCP.
struct Release {
  std::string jobId;
  std::string printerAddress;
  uint16_t printerPort = 0;
  std::string lprQueueName;
  std::u16string userName;
  std::u16string jobName;
  int32_t lprJobNumber = -1;  // none: the client numbers the job
};
Fields printCommenceFields(const Release& release);
// Sends the release to the client port and reads the client's answer code
// (7 accepted, 8 printed elsewhere already, 9 not printable); nothing when
// the client closed without one.
std::optional<uint16_t> releaseJob(uint16_t clientPort, const Release& release);
// Command 12 (DELETE_JOB) without a follow-print record: the server is done
// with a held job. The client's answer (1 deleted, 0 not), nothing when it
// closed without one.
std::optional<uint8_t> deleteHeldJob(uint16_t clientPort, const std::string& jobId);

}  // namespace peer
