// Hand-over of a held job to a release point (the hand-over point):
//   server S -> holding service A:  command 23 (job, hand-over point, reply port, pack flag)
//   A -> hand-over point B:         ticket 24 v2;  B -> A: {u8 1 send / 0 not wanted}
//   A -> B:                         file transfer with an empty name
//   B -> A:                         {u8 1 stored / 0 not}
//   A -> S:                         command 25 {u16 code, S job, S hand-over point}, with retries
#include <windows.h>

#include <algorithm>
#include <thread>

#include "common/cabinet.h"
#include "common/file_helpers.h"
#include "common/scoped_handle.h"
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"
#include "common/trans/plain_name.h"

namespace trans {

namespace {

// Passes a held print job from one service to another: getHandOverRequest and
// sendHandOverTicketFile are the giving end, getHandOverTicket and getHandOverTicketFile the
// taking end. Within each pair the first call parses the command into members and the second works
// from them, so the order is fixed. The giving end opens its own connections to the hand-over
// point and to the ordering server, while the taking end answers on the connection that brought
// the ticket. Failures sent through failHandOver are reported to the ordering server by
// sendHandOverRequestResult, which repeats a failed report after growing pauses.
const std::string kSend = "CHUXCommClass::sendHandOverTicketFile";
const std::string kReceive = "CHUXCommClass::getHandOverTicketFile";
const std::string kReport = "CHUXCommClass::sendHandOverRequestResultFunc";

// The job id names a file at both ends: it must be one plain name.
void requirePlainJobId(const std::string& jobId) {
  // Throwing lets the callers' catch turn a bad id into kFailed before jobId is handed out. An id
  // such as "..\x" is refused for its backslash.
  if (!isPlainName(utf8ToWide(jobId))) throw ProtocolError("Bad job id");
}

// The job file, or the cabinet made of it, while it is sent; a cabinet is
// deleted on every way out.
class OutgoingFile {
 public:
  // Covers the early returns and exceptions in sendHandOverTicketFile. After an explicit close()
  // it finds nothing left to delete.
  ~OutgoingFile() { close(); }
  bool open(const std::u16string& path) {
    // Others may read the file meanwhile but not write to it, so the size taken below stays true
    // for the transfer.
    handle_.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    // The limit of 2147483647 bytes keeps the cast to 32 bits lossless. An empty file passes here,
    // but sendFile refuses it, which ends as HANDOVER_FAIL.
    if (!handle_.valid() || !GetFileSizeEx(handle_.get(), &size) || size.QuadPart > 0x7FFFFFFF) {
      handle_.reset();
      return false;
    }
    size_ = static_cast<uint32_t>(size.QuadPart);
    return true;
  }
  // Expects an earlier open() of the same path, which has shown that the job file can be read.
  // Afterwards the handle and size_ belong to the cabinet, so the ticket announces the packed size
  // and not that of the job.
  bool pack(const std::u16string& path, const std::string& storedName) {
    handle_.reset();
    // Set before the cabinet is made, so that one left half written by a failure is deleted too. A
    // job at "x.spl" is packed into "x.spl.cab".
    cabinet_ = path + u".cab";
    return createCabinet(wideToUtf8(path), storedName, wideToUtf8(cabinet_)) && open(cabinet_);
  }
  // The transport takes the handle over.
  [[nodiscard]] HANDLE release() { return handle_.release(); }
  // The file closes first: an open cabinet could not be deleted.
  void close() {
    handle_.reset();
    dropCabinet();
  }
  // Needs the handle closed or released and closed elsewhere. Clearing the path makes a second
  // call do nothing.
  void dropCabinet() {
    if (!cabinet_.empty()) DeleteFileW(cabinet_.c_str());
    cabinet_.clear();
  }
  uint32_t size() const { return size_; }

 private:
  ScopedHandle handle_;
  // Empty as long as there is no cabinet to delete; the job file itself is never put here.
  std::u16string cabinet_;
  uint32_t size_ = 0;
};

}  // namespace

// Stores what sendHandOverTicketFile needs later. jobId is set only after the whole message was
// read and the id passed its check, so it is unchanged on kNoData and kFailed.
int CHUXCommClass::getHandOverRequest(std::string& jobId) {
  int result = kFailed;
  try {
    TransMessagePtr m = takeData();
    if (!m) {
      result = kNoData;
    } else {
      requireVersion(1);
      // The report goes back to whoever sent the command: the address is that of the peer, and the
      // message supplies only the port.
      orderingServerAddress_ = getPeerAddress();
      handoverJobId_ = m->readString();
      handoverPointAddress_ = m->readString();
      handoverPointPort_ = m->readShort();
      replyPort_ = m->readShort();
      packFlag_ = m->readByte() != 0 ? 1 : 0;
      requirePlainJobId(handoverJobId_);
      jobId = handoverJobId_;
      result = kDone;
    }
  } catch (...) {
    result = kFailed;
  }
  // Closed on success and failure alike, since the report travels on a new connection to
  // replyPort_.
  closeConnection();
  return result;
}

// Returns the given result whatever becomes of the report, so a caller cannot learn from it
// whether the server was reached.
int CHUXCommClass::failHandOver(uint16_t code, int result, const std::string& what, LogLevel level,
                                const LogCallback& log) {
  logTo(log, kSend + what, 0, level);
  sendHandOverRequestResult(code, log);
  return result;
}

// Needs a getHandOverRequest that returned kDone. The result tells how far the exchange came, not
// whether the job arrived: a broken transfer or a "not stored" answer also gives kDone, and the
// code in the report carries the difference.
int CHUXCommClass::sendHandOverTicketFile(const std::u16string& jobFilePath, const std::u16string& userName,
                                          const std::u16string& documentName, const LogCallback& log) {
  try {
    if (jobFilePath.empty())
      return failHandOver(HANDOVER_NO_TICKET_FILE, kNoData, " print job not found on client (HANDOVER_NO_TICKET_FILE)",
                          LogLevel::Error, log);
    jobFilePath_ = jobFilePath;
    OutgoingFile file;
    // The job file is opened even when it will be packed, so an unreadable or oversized one is
    // found before a cabinet is made.
    const bool ready = file.open(jobFilePath) && (!packFlag_ || file.pack(jobFilePath, handoverJobId_ + kHandoverFileSuffix));
    if (!ready) {
      // Deleted now rather than by the destructor, because the report that follows may sleep
      // between its retries.
      file.dropCabinet();
      return failHandOver(HANDOVER_TICKET_FILE_UNREADABLE, kFailed,
                          " unable to open print job file (HANDOVER_NO_TICKET_FILE)", LogLevel::Error, log);
    }
    handoverFileSize_ = file.size();

    CTrans point;
    point.setServerAddress(handoverPointAddress_);
    point.setPort(handoverPointPort_);
    // Version 2 announces the pack byte at the end of the ticket. getHandOverTicket reads the
    // fields in just this order, so both ends have to change together.
    point.addMessage(createCommandHeader(24, 2));
    auto ticket = std::make_unique<CTransMessage>();
    ticket->init();
    ticket->setType(kDataMessage);
    ticket->writeString(handoverJobId_);
    ticket->writeInt(handoverFileSize_);
    ticket->writeString(orderingServerAddress_);
    ticket->writeShort(replyPort_);
    ticket->writeWString(userName);
    ticket->writeWString(documentName);
    ticket->writeByte(packFlag_);
    ticket->rewind();
    point.addMessage(std::move(ticket));
    // Everything is let go before the report, whose retries may take a
    // while.
    auto giveUp = [&](uint16_t code, int result, const char* what, LogLevel level) {
      file.close();
      point.closeConnection();
      return failHandOver(code, result, what, level, log);
    };
    if (!point.openConnection(connectTimeoutSeconds_, log))
      return giveUp(HANDOVER_UNREACHABLE, kNoData, " openConnection failed", LogLevel::Warning);
    // A failure here or in getMessages is only logged; the missing answer below decides the
    // outcome.
    if (!point.sendMessages(log)) logTo(log, kSend + " sendMessages failed", 0, LogLevel::Warning);
    if (!point.getMessages(log, "sendHandOverTicketFile")) logTo(log, kSend + " getMessages failed", 0, LogLevel::Warning);
    TransMessagePtr answer = point.getMessageIX(kDataMessage);
    if (!answer)
      return giveUp(HANDOVER_HANDOVERPOINT_BROKEN, kFailed,
                    " no answer from handover point (HANDOVER_HANDOVERPOINT_BROKEN)", LogLevel::Error);
    if (answer->readByte() == 0)
      return giveUp(HANDOVER_TRANSFER_DENIED, kNoData,
                    " handover point refused to receive file transfer (HANDOVER_TRANSFER_DENIED)", LogLevel::Error);
    // The empty name leaves the naming to the receiver, whose receiveFile falls back on its own
    // file name. sendFile closes the handle on each of its returns, so the cabinet can be deleted
    // right after.
    const bool sent = point.sendFile(file.release(), u"", log);
    file.dropCabinet();
    // A transfer that broke off leaves no outcome to wait for: the hand-over
    // point has failed it too.
    if (!sent) return giveUp(HANDOVER_FAIL, kDone, " failed (HANDOVER_FAIL)", LogLevel::Warning);
    point.getMessages(log, "sendHandOverTicketFile");
    TransMessagePtr outcome = point.getMessageIX(kDataMessage);
    if (!outcome)
      return giveUp(HANDOVER_HANDOVERPOINT_BROKEN, kFailed, " no answer after file sent (HANDOVER_HANDOVERPOINT_BROKEN)",
                    LogLevel::Error);
    point.closeConnection();
    if (outcome->readByte() != 0) {
      sendHandOverRequestResult(HANDOVER_OK, log);
    } else {
      failHandOver(HANDOVER_FAIL, kDone, " failed (HANDOVER_FAIL)", LogLevel::Warning, log);
    }
    return kDone;
  } catch (const std::exception& e) {
    logTo(log, kSend + " exception: " + e.what(), 0, LogLevel::Error);
  } catch (...) {
    logTo(log, kSend + " - unknown exception", 0, LogLevel::Error);
  }
  return kFailed;
}

// Makes retryCount_ + 1 attempts and returns the last result. The pause doubles up to
// reportRetryCap: with reportRetry at 5 s, a cap of 15 s and three retries, the waits are 5, 10
// and 15 s. It blocks the calling thread meanwhile.
int CHUXCommClass::sendHandOverRequestResult(uint16_t code, const LogCallback& log) {
  const Timeouts waits = defaultTimeouts();
  const int attempts = retryCount_ + 1;
  std::chrono::milliseconds pause = waits.reportRetry;
  for (int attempt = 1;; ++attempt) {
    const int result = sendHandOverRequestResultFunc(code, log);
    if (result == kDone || attempt >= attempts) return result;
    logTo(log, "CHUXCommClass::sendHandOverRequestResult call retry " + std::to_string(attempt), 0, LogLevel::Warning);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, waits.reportRetryCap);
  }
}

// Makes one attempt on a connection of its own, so a retry inherits nothing from a broken one.
int CHUXCommClass::sendHandOverRequestResultFunc(uint16_t code, const LogCallback& log) {
  try {
    CTrans server;
    server.setServerAddress(orderingServerAddress_);
    server.setPort(replyPort_);
    server.addMessage(createCommandHeader(25, 1));
    auto data = std::make_unique<CTransMessage>();
    data->init();
    data->setType(kDataMessage);
    data->writeShort(code);
    data->writeString(handoverJobId_);
    data->writeString(handoverPointAddress_);
    data->rewind();
    server.addMessage(std::move(data));
    if (!server.openConnection(connectTimeoutSeconds_, log)) {
      logTo(log, kReport + " openConnection failed", 0, LogLevel::Warning);
      return kFailed;
    }
    if (!server.sendMessages(log)) {
      logTo(log, kReport + " sendMessages failed", 0, LogLevel::Warning);
      return kFailed;
    }
    // With handoverAck_ at 0 a completed send counts as delivered; otherwise a data message must
    // come back, or the attempt fails and is repeated.
    if (handoverAck_ != 0) {
      if (!server.getMessages(log, "sendHandOverRequestResultFunc"))
        logTo(log, kReport + " getMessages failed", 0, LogLevel::Warning);
      TransMessagePtr ack = server.getMessageIX(kDataMessage);
      if (!ack) {
        logTo(log, kReport + " getMessageIX failed", 0, LogLevel::Warning);
        server.closeConnection();
        return kFailed;
      }
      ack->readByte();  // its value carries nothing
    }
    server.closeConnection();
    return kDone;
  } catch (...) {
    return kFailed;
  }
}

// Leaves the connection open, unlike getHandOverRequest, because getHandOverTicketFile answers on
// it. The outputs stay empty and 0 unless kDone is returned.
int CHUXCommClass::getHandOverTicket(std::string& jobId, uint32_t& fileSize) {
  jobId.clear();
  fileSize = 0;
  packFlag_ = 0;
  try {
    TransMessagePtr m = takeData();
    if (!m) return kNoData;
    peerAddress_ = getPeerAddress();
    if (version_ != 1 && version_ != 2) throw ProtocolError(kProtocolNotSupported);
    handoverJobId_ = m->readString();
    handoverFileSize_ = m->readInt();
    ticketServerAddress_ = m->readString();
    ticketServerPort_ = m->readShort();
    ticketUserName_ = m->readWString();
    ticketDocumentName_ = m->readWString();
    // A version 1 ticket ends before this byte and keeps the 0 set at the start, so an earlier
    // ticket's flag cannot carry over.
    if (version_ == 2) packFlag_ = m->readByte() != 0 ? 1 : 0;
    requirePlainJobId(handoverJobId_);
    jobId = handoverJobId_;
    fileSize = handoverFileSize_;
    return kDone;
  } catch (...) {
    packFlag_ = 0;
    return kFailed;
  }
}

// accept should be 0 or 1: the sender takes any other non-zero byte as a yes, while here only 1
// goes on to receive. Refusing is a normal end and returns kDone; kNoData means the job was
// accepted but not stored or not kept.
int CHUXCommClass::getHandOverTicketFile(uint8_t accept, const std::u16string& targetName, std::string& serverAddress,
                                         uint16_t& serverPort, std::u16string& userName, std::u16string& documentName,
                                         const LogCallback& log, const std::function<bool()>& keep) {
  try {
    serverAddress = ticketServerAddress_;
    serverPort = ticketServerPort_;
    userName = ticketUserName_;
    documentName = ticketDocumentName_;
    if (accept == 1 && targetName.empty()) throw ProtocolError("Bad input data");
    if (!transport_) throw ProtocolError("Trying to work on a broken connection");
    // targetName needs an extension: receiveFile adds ".cab" to a name without a dot, and the
    // check on targetName below would then miss the file.
    const std::u16string received = packFlag_ ? targetName + u".cab" : targetName;

    if (!sendOne(*transport_, kDataMessage, [&](CTransMessage& m) { m.writeByte(accept); }))
      logTo(log, kReceive + " sendMessages1 failed", 0, LogLevel::Warning);
    bool outcome = true;
    if (accept == 1) {
      // Splits at the last separator of either kind: "C:\jobs\a.spl" gives folder "C:\jobs" and
      // name "a.spl". receiveFile accepts only a plain name.
      const size_t split = received.find_last_of(u"\\/");
      const std::u16string folder = split == std::u16string::npos ? std::u16string() : received.substr(0, split);
      std::u16string name = split == std::u16string::npos ? received : received.substr(split + 1);
      const bool transferred = transport_->receiveFile(name, folder, nullptr, log);
      // Unpacked before the outcome is answered, so that 1 means the job
      // file is there. Only the job's own entry is taken from the cabinet.
      if (transferred && packFlag_) {
        const std::u16string cabinet = folder.empty() ? name : folder + u"\\" + name;
        extractCabinetEntry(wideToUtf8(cabinet), wideToUtf8(folder) + "\\", handoverJobId_ + kHandoverFileSuffix);
        DeleteFileW(cabinet.c_str());
      }
      // keep runs last, once the file is known to be there, and may still turn the job down. The
      // sender then gets 0 and reports HANDOVER_FAIL.
      outcome = transferred && fileExists(targetName) && (!keep || keep());
      if (!sendOne(*transport_, kDataMessage, [&](CTransMessage& m) { m.writeByte(outcome ? 1 : 0); }))
        logTo(log, kReceive + " sendMessages2 failed", 0, LogLevel::Warning);
    }
    closeConnection();
    if (outcome) return kDone;
    logTo(log, kReceive + " failed", 0, LogLevel::Warning);
    return kNoData;
  } catch (const std::exception& e) {
    logTo(log, kReceive + " exception: " + e.what(), 0, LogLevel::Error);
  } catch (...) {
    logTo(log, kReceive + " - unknown exception", 0, LogLevel::Error);
  }
  return kFailed;
}

}  // namespace trans
