// Requests that tell the server what the service knows outside the job
// road: the held jobs after an outage (14), SNMP readings (40, 41, and the
// single-reading answer on the command's own connection), the service's
// status (44, the answer to command 43) and jobs of printers that are not
// product queues (53). None waits for a reply.
#include "common/trans/chux_comm_class.h"

namespace trans {

namespace {

// The conversion keeps the bit pattern, so -1 travels as 0xFFFFFFFF and negative readings survive
// the unsigned write.
void writeI32(CTransMessage& m, int32_t v) { m.writeInt(static_cast<uint32_t>(v)); }

}  // namespace

// True means that every value was sent, which includes an empty list.
bool CHUXCommClass::sendValues(CTrans& transport, const std::vector<SnmpValue>& values) {
  bool all = true;
  for (const SnmpValue& v : values)
    all = sendOne(transport, kDataMessage, [&](CTransMessage& m) { writeSnmpValue(m, v); }) && all;
  return all;
}

void CHUXCommClass::addRedundancyJob(const RedundancyJob& job) { redundancyJobs_.push_back(job); }

// The opening message carries the number of held jobs, then one item message follows for each. The
// list is empty afterwards whatever the result, so a caller that gets kFailed has to add the jobs
// again before the next sync.
int CHUXCommClass::sendRedundancySync() {
  int result = kFailed;
  try {
    auto transport =
        connectWith(14, 3, [&](CTransMessage& m) { m.writeShort(static_cast<uint16_t>(redundancyJobs_.size())); });
    // Every batch must reach the connection: the caller forgets the jobs of
    // a sync that reports success.
    bool all = transport && transport->sendMessages();
    // Unlike sendValues, this stops at the first job that fails. That job is popped too, and
    // clear() below drops the ones behind it.
    while (all && !redundancyJobs_.empty()) {
      all = sendOne(*transport, kItemMessage, [&](CTransMessage& m) { writeRedundancyJob(m, redundancyJobs_.front()); });
      redundancyJobs_.pop_front();
    }
    if (transport) transport->closeConnection();
    result = all ? kDone : kFailed;
  } catch (...) {
    result = kFailed;
  }
  redundancyJobs_.clear();
  return result;
}

// A null values pointer is allowed: the count goes out as 0, no value messages follow, and the
// result can still be kDone.
int CHUXCommClass::sendSnmpGetResult(const std::string& requestId, uint8_t result, const std::vector<SnmpValue>* values) {
  try {
    auto transport = connectWith(40, 2, [&](CTransMessage& m) {
      m.writeString(requestId);
      m.writeByte(result);
      m.writeShort(values ? static_cast<uint16_t>(values->size()) : 0);
    });
    if (!transport || !transport->sendMessages()) return kFailed;
    const bool all = !values || sendValues(*transport, *values);
    transport->closeConnection();
    return all ? kDone : kFailed;
  } catch (...) {
    return kFailed;
  }
}

// The two counts let the reader split one run of value messages. With counts 3 and 2, the first
// three belong to after and the last two to differences, so the lists must be sent in that order.
int CHUXCommClass::sendSnmpWalkResult(const std::string& requestId, const std::vector<SnmpValue>& after,
                                      const std::vector<SnmpValue>& differences, uint8_t result) {
  try {
    auto transport = connectWith(41, 2, [&](CTransMessage& m) {
      m.writeString(requestId);
      m.writeByte(result);
      m.writeShort(static_cast<uint16_t>(after.size()));
      m.writeShort(static_cast<uint16_t>(differences.size()));
    });
    if (!transport || !transport->sendMessages()) return kFailed;
    bool all = sendValues(*transport, after);
    // The call stands left of && so that the differences are sent even when a value of the first
    // list failed. The same holds in sendValues.
    all = sendValues(*transport, differences) && all;
    transport->closeConnection();
    return all ? kDone : kFailed;
  } catch (...) {
    return kFailed;
  }
}

// Answers on the connection already held in transport_ instead of opening one. Once that is known
// to exist, each way out closes it, so the object can answer this way once.
int CHUXCommClass::buildSnmpResult(const std::string& requestId, uint8_t result, const std::vector<SnmpValue>& values) {
  try {
    if (!transport_) return kFailed;
    bool all = sendOne(*transport_, kDataMessage, [&](CTransMessage& m) {
      m.writeString(requestId);
      m.writeByte(result);
      m.writeShort(static_cast<uint16_t>(values.size()));
    });
    all = sendValues(*transport_, values) && all;
    closeConnection();
    return all ? kDone : kFailed;
  } catch (...) {
    closeConnection();
    return kFailed;
  }
}

int CHUXCommClass::sendClientStatus(uint16_t flag, const std::string& firstText, const std::string& secondText,
                                    int32_t value1, int32_t value2, int32_t value3, int32_t value4) {
  try {
    TransMessagePtr m = takeData();
    // Taken while the connection is still open, because the address is needed after
    // closeConnection() to reach the peer again.
    const std::string peer = getPeerAddress();
    if (!m || version_ != 1) {
      closeConnection();
      return kNoData;
    }
    // The command brings the port to answer on and a token. The token is written back as the last
    // field of the status.
    const uint16_t answerPort = m->readShort();
    const std::string token = m->readString();
    closeConnection();

    const std::string ownAddress = serverAddress_;
    const uint16_t ownPort = serverPort_;
    // connectWith takes no target, so the stored server address and port are pointed at the peer
    // for this one call. They are put back before the transport is examined, so a null transport
    // does not leave them changed.
    serverAddress_ = peer;
    serverPort_ = answerPort;
    auto transport = connectWith(44, 1, [&](CTransMessage& out) {
      out.writeShort(flag);
      out.writeString(firstText);
      out.writeString(secondText);
      for (int32_t v : {value1, value2, value3, value4}) writeI32(out, v);
      out.writeString(token);
    });
    serverAddress_ = ownAddress;
    serverPort_ = ownPort;
    if (!transport || !transport->sendMessages()) return kFailed;
    transport->closeConnection();
    return kDone;
  } catch (...) {
    closeConnection();
    return kFailed;
  }
}

int CHUXCommClass::sendPrinterJobInfo(const PrinterJobInfo& job) {
  // No readAnswer is set, so the request is finished once it is sent. No log callback is passed
  // either, so a failure shows only in the returned code.
  return request({.method = "sendPrinterJobInfo", .command = 53, .version = 1, .writeFields = [&](CTransMessage& m) {
                    writePrinterJobInfo(m, job);
                  }});
}

}  // namespace trans
