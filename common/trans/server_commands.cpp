// Readers of the commands a server sends to this computer's client port,
// and the answers some of them get on the same connection. A reader never
// throws: every fault is its result code, and the caller then closes the
// connection without an answer.
#include "common/trans/chux_comm_class.h"

namespace trans {

namespace {

// Undoes the unsigned form in which the message hands out integers, so 4294967295 becomes -1.
int32_t readI32(CTransMessage& m) { return static_cast<int32_t>(m.readInt()); }

}  // namespace

// Fields are stored as they are read, so after a failure part way through, c can mix new and old
// values; use it only after kDone.
int CHUXCommClass::getPrintCommence(PrintCommence& c) {
  try {
    TransMessagePtr m = takeData();
    if (!m) return kFailed;
    // Comes before the first field is read: if it throws, the catch below turns that into kFailed
    // with c still untouched.
    requireVersionOne();
    c.deviceAddress = m->readString();
    c.otherText = m->readString();
    c.lprQueueName = m->readString();
    c.jobId = m->readString();
    c.devicePort = m->readShort();
    c.userName = m->readWString();
    c.lprJobNumber = readI32(*m);
    c.jobName = m->readWString();
    return kDone;
  } catch (...) {
    return kFailed;
  }
}

// Relies on the version_ of the command being answered, so it belongs after getPrintCommence on
// the same object.
int CHUXCommClass::getPrintCommenceSendResult(uint16_t code) {
  if (version_ != 1) return kFailed;  // "Protocol not supported": nothing is answered
  return answerAndClose([&](CTransMessage& m) { m.writeShort(code); });
}

int CHUXCommClass::getDeleteJob(std::string& jobId, FollowPrintPrinter* record) {
  try {
    TransMessagePtr m = takeData();
    if (!m) return kFailed;
    requireVersionOne();
    jobId = m->readString();
    // A null record leaves the rest of the message unread. The return value is dropped, so kDone
    // does not tell whether a record was present; without one, the caller's record keeps its
    // earlier contents.
    if (record) readFollowPrintPrinter(*m, *record);
    return kDone;
  } catch (...) {
    return kFailed;
  }
}

int CHUXCommClass::getDeleteJobSendResult(uint8_t deleted) {
  return answerAndClose([&](CTransMessage& m) { m.writeByte(deleted); });
}

int CHUXCommClass::getQueueRequest(std::string& queueUuid, uint16_t& action) {
  try {
    TransMessagePtr m = takeData();
    if (!m) return kFailed;
    requireVersionOne();
    queueUuid = m->readString();
    action = m->readShort();
    return kDone;
  } catch (...) {
    return kFailed;
  }
}

int CHUXCommClass::getClientMessageRequest(int32_t& sessionId) {
  int result = kFailed;
  try {
    if (TransMessagePtr m = takeData()) {
      requireVersionOne();
      sessionId = readI32(*m);
      result = kDone;
    }
  } catch (...) {
    result = kFailed;
  }
  // Placed after the try block so that the connection is closed on success and on a caught failure
  // alike. This command gets no answer on it.
  closeConnection();
  return result;
}

int CHUXCommClass::getJobPageInfoRequest(std::string& jobId, int32_t& timeLimit, uint16_t& analyseFlag) {
  try {
    // The acknowledgement below dereferences transport_, so a missing connection has to be caught
    // first. It counts as kNoData, while an exception gives kFailed.
    if (!transport_) return kNoData;
    // The acknowledgement comes before the fields, which follow in a batch
    // of their own.
    sendOne(*transport_, kDataMessage, [](CTransMessage& m) {
      m.writeInt(1);
      m.writeInt(0);
    });
    TransMessagePtr m = receiveData();
    if (!m) return kNoData;
    if (version_ != 1) return kDone;
    jobId = m->readString();
    timeLimit = readI32(*m);
    analyseFlag = m->readShort();
    // The answer (command 35) goes where the command says.
    serverAddress_ = m->readString();
    serverPort_ = m->readShort();
    return kDone;
  } catch (...) {
    return kFailed;
  }
}

// Acknowledges first, like getJobPageInfoRequest but with 2 as the first number, then reads the
// request and, if asked, one further message per counter.
int CHUXCommClass::getSnmpRequest(SnmpRequest& r, std::vector<SnmpCounter>* counters) {
  try {
    if (!transport_) return kNoData;
    sendOne(*transport_, kDataMessage, [](CTransMessage& m) {
      m.writeInt(2);
      m.writeInt(0);
    });
    TransMessagePtr m = receiveData();
    if (!m) return kNoData;
    // Reset before the version test so that a request of another version runs the counter loop
    // zero times instead of using a count left in r by an earlier call.
    r.counterCount = 0;
    if (version_ == 1) {
      r.requestId = m->readString();
      r.firstTime = readI32(*m);
      r.secondTime = readI32(*m);
      r.printerAddress = m->readString();
      r.community = m->readString();
      r.snmpVersion = m->readShort();
      serverAddress_ = m->readString();  // the answers, commands 40 and 41, go there
      serverPort_ = m->readShort();
      r.counterCount = m->readShort();
      r.mode = m->readByte();
    }
    // Without a list the counter messages are not fetched, though r.counterCount still tells how
    // many were announced.
    if (!counters) return kDone;
    for (uint16_t i = 0; i < r.counterCount; ++i) {
      // Pairs are appended to what the caller's list already holds and are not taken back. With
      // three announced and the third missing, two stay in the list and the result is kNoData.
      TransMessagePtr counter = receiveData();
      if (!counter) return kNoData;
      SnmpCounter pair;
      pair.oid = counter->readString();
      pair.kind = counter->readShort();
      counters->push_back(std::move(pair));
    }
    return kDone;
  } catch (...) {
    return kFailed;
  }
}

// Reports its faults through log as well as by result, and closes the connection itself whatever
// the outcome.
int CHUXCommClass::getTicketTimeEstimate(std::string& jobId, uint16_t& unused, int32_t& estimateSeconds,
                                         const LogCallback& log) {
  const std::string method = "CHUXCommClass::getTicketTimeEstimate";
  int result = kDone;
  try {
    TransMessagePtr m = takeData();
    if (!m) {
      logTo(log, method + " get message failed", 0, LogLevel::Warning);
      result = kNoData;
    } else if (version_ != 1) {
      logTo(log, method + " invalid protocol version", 0, LogLevel::Error);
    } else {
      jobId = m->readString();
      unused = m->readShort();
      estimateSeconds = readI32(*m);
    }
  } catch (const std::exception& e) {
    logTo(log, method + " exception: " + e.what(), 0, LogLevel::Error);
    result = kFailed;
  } catch (...) {
    logTo(log, method + " - unknown exception", 0, LogLevel::Error);
    result = kFailed;
  }
  closeConnection();
  return result;
}

// Every failure, exceptions included, gives kNoData with an empty block and length 0. The names
// and the mode may already be overwritten by then.
int CHUXCommClass::getPrintDivert(PrintDivert& d) {
  d.block.clear();
  d.blockLength = 0;
  try {
    TransMessagePtr m = takeData();
    if (!m) return kNoData;
    // Every version is read as the first.
    d.jobId = m->readString();
    d.mode = m->readShort();
    d.folderName = m->readWString();
    d.targetFileName = m->readWString();
    d.blockFileName = m->readWString();
    serverAddress_ = m->readString();  // the answer, command 55, goes there
    serverPort_ = m->readShort();
    d.blockLength = m->readInt();
    // Received into a local first, so d.block stays empty until the whole block has arrived.
    std::vector<uint8_t> block;
    if (!transport_->receiveBlock(block)) {
      d.blockLength = 0;
      return kNoData;
    }
    // The length announced in the message gives way to the number of bytes actually received, so
    // blockLength and block.size() agree on success.
    d.blockLength = static_cast<uint32_t>(block.size());
    d.block = std::move(block);
    transport_->closeConnection();
    return kDone;
  } catch (...) {
    d.block.clear();
    d.blockLength = 0;
    return kNoData;
  }
}

int CHUXCommClass::getFollowPrintPrinter(FollowPrintPrinter* record) {
  try {
    TransMessagePtr m = takeData();
    if (!m) return kFailed;
    requireVersionOne();
    if (record) readFollowPrintPrinter(*m, *record);
    return kDone;
  } catch (...) {
    return kFailed;
  }
}

}  // namespace trans
