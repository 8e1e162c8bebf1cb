// Requests about print jobs: registering a captured job (1), its spool-done
// report (2), the state, progress and result of printing it (4, 11, 5), the
// answers to job analysis and print divert (35, 55), and whether the server
// still knows a job (59).
#include "common/trans/chux_comm_class.h"

namespace trans {

namespace {

// Sends what this computer has to say about print jobs, one command per method. Each method fills
// a Request with command number, version and a writeFields function, adds readAnswer where the
// reply carries data, and returns what request() makes of it. The order and width of the writes
// are the message layout for that version, so a field cannot be moved or resized on one side
// alone. Signed values travel as their unsigned bit pattern: -1 goes out as 0xFFFFFFFF and the
// same cast in an answer restores it.
void writeI32(CTransMessage& m, int32_t v) { m.writeInt(static_cast<uint32_t>(v)); }

// A job that a library handed over (request kind 3) carries no computer or
// queue facts.
constexpr uint8_t kLibraryRequest = 3;

}  // namespace

// Both outputs are cleared first, so 0 and an empty id mean that no answer was read.
int CHUXCommClass::sendPrintRequest(const PrintRequest& f, uint16_t& resultCode, std::string& serverJobUuid,
                                    const LogCallback& log) {
  resultCode = 0;
  serverJobUuid.clear();
  // A library job keeps the same layout: the fields it lacks are written as 0 or empty, never left
  // out, or the later ones would shift. With requestKind 3, osMajor goes out as 0, while
  // queueUuid, machineName and the session fields are sent as given.
  const bool library = f.requestKind == kLibraryRequest;
  Request r{.method = "sendPrintRequest", .command = 1, .version = 11};
  // Both functions refer to the parameters and to library by reference, so they may run only until
  // this method returns.
  r.writeFields = [&](CTransMessage& m) {
    m.writeWString(f.userName);
    m.writeWString(f.domain);
    m.writeWString(f.documentName);
    m.writeString(f.queueUuid);
    m.writeString(f.clientUniqueId);
    m.writeString(library ? std::string() : f.driverPackage);
    m.writeString(library ? std::string() : f.configUuid);
    m.writeString(f.reserved1);
    m.writeString(f.reserved2);
    m.writeShort(library ? 0 : f.clientMode);
    writeI32(m, library ? 0 : f.osMajor);
    writeI32(m, library ? 0 : f.osMinor);
    m.writeShort(library ? 0 : f.servicePackMajor);
    m.writeShort(library ? 0 : f.servicePackMinor);
    m.writeShort(library ? 0 : f.processorArchitecture);
    m.writeWString(library ? std::u16string() : f.localeName);
    writeI32(m, f.sessionId);
    writeI32(m, f.logonIdLow);
    writeI32(m, f.logonIdHigh);
    m.writeString(f.requestText);
    // Comes from this object and not from the request, so it has to be set before the call.
    m.writeByte(field21_);
    m.writeWString(library ? std::u16string() : f.printerModel);
    m.writeWString(f.machineName);
    m.writeWString(f.notifyName);
    m.writeByte(library ? 0 : f.productType);
    m.writeByte(f.requestKind);
    m.writeString(f.passThroughText);
    m.writeByte(f.passThroughFlag ? 1 : 0);
    writeI32(m, f.passThroughFlag2);
    m.writeWString(f.widePassThroughText);
    m.writeShort(f.version10First);
    m.writeShort(f.version10Second);
    m.writeShort(f.version10Third);
    m.writeBool(f.requestGuestPrint);
  };
  r.readAnswer = [&](CTransMessage& m) {
    resultCode = m.readShort();
    serverJobUuid = m.readString();
  };
  return request(r, log);
}

// reply is not cleared first and fills field by field; after a result other than kDone it may hold
// old or partial values.
int CHUXCommClass::sendPrintSpoolDone(const SpoolDone& f, SpoolDoneReply& reply, const LogCallback& log) {
  Request r{.method = "sendPrintSpoolDone", .command = 2, .version = 5};
  r.writeFields = [&](CTransMessage& m) {
    m.writeString(f.jobId);
    m.writeShort(f.totalPages);
    writeI32(m, f.dataSize);
    m.writeShort(f.paperSize);
    m.writeByte(f.duplex);
    m.writeByte(f.colour);
    m.writeByte(f.handOverPreference);
    m.writeShort(f.copies);
    m.writeString(f.reserved);
    m.writeString(f.clientAddress);
  };
  r.readAnswer = [&](CTransMessage& m) {
    reply.status = m.readShort();
    reply.printerAddress = m.readString();
    // The cast brings a negative value back: 0xFFFFFFFF becomes -1.
    reply.printerPort = static_cast<int32_t>(m.readInt());
    reply.lprQueueName = m.readString();
    reply.snmpCommunity = m.readWString();
    reply.snmpIndex = static_cast<int32_t>(m.readInt());
  };
  return request(r, log);
}

// Without readAnswer the result says how the exchange went and nothing more. This command and
// sendPrintResult are the ones here that set bindLocalAddress.
int CHUXCommClass::sendPrintState(const std::string& jobId, uint8_t state) {
  return request({.method = "sendPrintState",
                  .command = 4,
                  .version = 1,
                  .writeFields =
                      [&](CTransMessage& m) {
                        // The state goes before the job id here, the reverse of the other job
                        // commands.
                        m.writeByte(state);
                        m.writeString(jobId);
                      },
                  .bindLocalAddress = true});
}

int CHUXCommClass::sendPrintResult(const std::string& jobId, uint16_t totalPages, uint8_t result) {
  return request({.method = "sendPrintResult",
                  .command = 5,
                  .version = 1,
                  .writeFields =
                      [&](CTransMessage& m) {
                        m.writeString(jobId);
                        m.writeShort(totalPages);
                        m.writeByte(result);
                      },
                  .bindLocalAddress = true});
}

// Gives kNoData when no connection could be made, so a caller can tell that from a failed
// exchange. bytesSent is signed and ends at 2147483647.
int CHUXCommClass::sendJobProgress(const std::string& jobId, int32_t bytesSent, uint16_t progressCode) {
  return request({.method = "sendJobProgress",
                  .command = 11,
                  .version = 1,
                  .writeFields =
                      [&](CTransMessage& m) {
                        m.writeString(jobId);
                        writeI32(m, bytesSent);
                        m.writeShort(progressCode);
                      },
                  .connectFailedResult = kNoData});
}

// Shares command 35 with the shorter overload, and the version tells the layouts apart: 3 has
// three shorts, a 32-bit result and a byte, 1 has two shorts and a byte. The number of arguments
// picks the overload.
int CHUXCommClass::sendJobPageInfo(const std::string& jobId, uint8_t flag, uint16_t colourModel, uint16_t colourPages,
                                   uint16_t greyPages, int32_t analysisResult) {
  return request({.method = "sendJobPageInfo", .command = 35, .version = 3, .writeFields = [&](CTransMessage& m) {
                    m.writeString(jobId);
                    m.writeShort(colourModel);
                    m.writeShort(colourPages);
                    m.writeShort(greyPages);
                    writeI32(m, analysisResult);
                    // Written last although it is the second parameter.
                    m.writeByte(flag);
                  }});
}

int CHUXCommClass::sendJobPageInfo(const std::string& jobId, uint16_t pages, uint16_t copies, uint8_t status) {
  return request({.method = "sendJobPageInfo", .command = 35, .version = 1, .writeFields = [&](CTransMessage& m) {
                    m.writeString(jobId);
                    m.writeShort(pages);
                    m.writeShort(copies);
                    m.writeByte(status);
                  }});
}

int CHUXCommClass::sendPrintDivertResult(const std::string& jobId, uint16_t result) {
  return request({.method = "sendPrintDivertResult", .command = 55, .version = 1, .writeFields = [&](CTransMessage& m) {
                    m.writeString(jobId);
                    m.writeShort(result);
                  }});
}

// exists turns false only when an answer byte of 0 was read, so it can be used whatever the
// result. A caller that drops unknown jobs thus keeps them while the server is out of reach.
int CHUXCommClass::jobExistOnServer(const std::string& jobId, bool& exists) {
  exists = true;  // a server that cannot be asked still knows the job
  return request({.method = "jobExistOnServer",
                  .command = 59,
                  .version = 1,
                  .writeFields = [&](CTransMessage& m) { m.writeString(jobId); },
                  .readAnswer = [&](CTransMessage& m) { exists = m.readByte() != 0; }});
}

}  // namespace trans
