// Requests that carry this computer's print queues to and from the server:
// the installation exchange (command 8 and its three further steps on the
// same connection) and its report (9), the queue status question (13), the
// printer inventory (15), the registration of a foreign printer (20, 21)
// and the report of a removed or released queue (22).
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"

namespace trans {

namespace {

// Exchanges print queue data with the server in three ways. Installing runs over one lasting
// connection in installTransport_: sendInstallRequest opens it, then getInstallPrinterInfo,
// sendDriverStatus and getInstallDriverFiles follow in that order, each taking its turn in the
// same stream. The inventory is gathered first, by setInventoryClientInfo and addInventoryPrinter,
// and sent by sendPrinterInventory with an acknowledgement for each printer. The remaining
// commands are single calls of request(). In all of them the order of reads and writes is the
// message layout.
void writeI32(CTransMessage& m, int32_t v) { m.writeInt(static_cast<uint32_t>(v)); }

// Thrown by the later installation steps when there is no open connection; their own catch turns
// it into kFailed, so callers see the result and not the text.
constexpr char kBrokenConnection[] = "Trying to work on a broken connection";

}  // namespace

// kDone means that the server answered, not that it agreed: the caller has to look at answer,
// where 0 is a refusal. answer is left alone on the other results.
int CHUXCommClass::sendInstallRequest(const std::u16string& printerName, const std::string& queueUuid,
                                      const ClientDescription& client, uint8_t& answer) {
  try {
    installTransport_ = connectWith(8, 10, [&](CTransMessage& m) {
      m.writeWString(printerName);
      m.writeString(queueUuid);
      m.writeShort(client.clientMode);
      writeI32(m, client.osMajor);
      writeI32(m, client.osMinor);
      m.writeShort(client.servicePackMajor);
      m.writeShort(client.servicePackMinor);
      m.writeShort(client.processorArchitecture);
      m.writeWString(client.localeName);
      m.writeByte(client.productType);
      // These last four fields depend on no argument but still belong to the version 10 layout.
      m.writeString("");
      m.writeShort(0);
      m.writeShort(2);
      m.writeShort(0);
    });
    // The flag is kept apart from the pointer because a refusal closes the connection while the
    // transport object stays. The later steps therefore test both.
    installConnectionOpen_ = installTransport_ != nullptr;
    if (!installTransport_) return kNoData;
    // The results of sending and receiving are not looked at; a missing reply shows any failure
    // and gives kNoData.
    installTransport_->sendMessages();
    installTransport_->getMessages();
    TransMessagePtr reply = installTransport_->getMessageIX(kDataMessage);
    if (!reply) return kNoData;
    answer = reply->readByte();
    if (answer == 0) {  // refused: nothing further on this connection
      installTransport_->closeConnection();
      installConnectionOpen_ = false;
    }
    return kDone;
  } catch (...) {
    return kFailed;
  }
}

// Sends nothing itself: it waits for the message that the server sends after accepting the
// request. info is filled in place, so it may be partly written on kFailed.
int CHUXCommClass::getInstallPrinterInfo(InstallPrinterInfo& info) {
  try {
    if (!installConnectionOpen_ || !installTransport_) throw ProtocolError(kBrokenConnection);
    installTransport_->getMessages();
    TransMessagePtr m = installTransport_->getMessageIX(kDataMessage);
    if (!m) return kFailed;
    info.serverUuid = m->readString();
    info.printerName = m->readWString();
    info.location = m->readWString();
    info.comment = m->readWString();
    info.queueUuid = m->readString();
    info.model = m->readWString();
    info.installId = m->readString();
    info.printerAddress = m->readString();
    info.lprQueueName = m->readString();
    info.printerPort = static_cast<int32_t>(m->readInt());
    info.followPrint = m->readByte();
    info.snmpCommunity = m->readWString();
    info.snmpIndex = static_cast<int32_t>(m->readInt());
    return kDone;
  } catch (...) {
    return kFailed;
  }
}

// kDone means only that the status was sent. The server's reaction is the message that
// getInstallDriverFiles waits for.
int CHUXCommClass::sendDriverStatus(uint8_t inInboxList, uint16_t driverInstalled, const std::string& installedPackage) {
  try {
    if (!installConnectionOpen_ || !installTransport_) throw ProtocolError(kBrokenConnection);
    const bool sent = sendOne(*installTransport_, kDataMessage, [&](CTransMessage& m) {
      m.writeByte(inInboxList);
      m.writeShort(driverInstalled);
      m.writeString(installedPackage);
    });
    return sent ? kDone : kFailed;
  } catch (...) {
    return kFailed;
  }
}

// Reads up to three things that follow each other on the connection: the description, the driver
// file and the configuration block. Their order is fixed, and a failure in one ends the step,
// since the next could no longer be found in the stream.
int CHUXCommClass::getInstallDriverFiles(const std::u16string& driverFolder, InstallDriverFiles& files,
                                         std::vector<uint8_t>* configBlock) {
  try {
    if (!installConnectionOpen_ || !installTransport_) throw ProtocolError(kBrokenConnection);
    installTransport_->getMessages();
    TransMessagePtr m = installTransport_->getMessageIX(kDataMessage);
    if (!m) return kFailed;
    files.configUuid = m->readString();
    files.packageFileName = m->readString();
    files.printerToolVariant = m->readShort();
    files.installMethod = m->readShort();
    // Serves only as a switch below; the block brings its own size through receiveBlock. A value
    // of 0xFFFFFFFF becomes -1 and counts as no block.
    files.configBlockLength = static_cast<int32_t>(m->readInt());
    // Read even when the caller has already set packageName, which then wins, because the fields
    // behind it would otherwise be misread.
    std::u16string packageName = m->readWString();
    files.fileFollows = m->readByte() != 0;
    // Each option takes two bytes on the wire and only the low one is kept: 0x0102 becomes 2. The
    // array's length sets how many are read.
    for (uint8_t& option : files.options) option = static_cast<uint8_t>(m->readShort());
    if (files.packageName.empty()) files.packageName = std::move(packageName);

    if (files.fileFollows) {
      // The stored name must stay a plain name in the driver folder; the
      // transfer refuses any other.
      std::u16string name = utf8ToWide(files.packageFileName);
      // The stem of name is kept and the extension comes from the peer's file name: "drv.zip" with
      // a sent "a.cab" is stored as "drv.cab". receiveFile writes the final name back, and that
      // one is recorded.
      if (!installTransport_->receiveFile(name, driverFolder)) return kFailed;
      files.storedFileName = name;
    }
    // With a null configBlock the block stays unread on the connection, so nothing may be read
    // from it after this step.
    if (files.configBlockLength > 0 && configBlock) {
      // Received into a local vector first, so a broken transfer leaves the caller's block as it
      // was.
      std::vector<uint8_t> block;
      if (!installTransport_->receiveBlock(block)) return kFailed;
      *configBlock = std::move(block);
    }
    return kDone;
  } catch (...) {
    return kFailed;
  }
}

// Goes through request() and not through installTransport_, so it does not depend on the
// installation connection being open.
int CHUXCommClass::sendInstallDone(const std::string& installId, uint8_t status) {
  return request({.method = "sendInstallDone", .command = 9, .version = 1, .writeFields = [&](CTransMessage& m) {
                    m.writeString(installId);
                    m.writeByte(status);
                  }});
}

int CHUXCommClass::sendQueueStatusRequest(const ClientDescription& client, const std::u16string& printerName,
                                          const std::u16string& driverName, const std::u16string& portName,
                                          uint8_t automatic, uint16_t& verdict, std::string& queueUuid) {
  return request({.method = "sendQueueStatusRequest",
                  .command = 13,
                  .version = 2,
                  .writeFields =
                      [&](CTransMessage& m) {
                        // The three empty strings hold places in the version 2 layout; leaving one
                        // out would shift each field behind it.
                        m.writeString("");
                        m.writeWString(client.computerName);
                        m.writeWString(client.userDomain);
                        m.writeWString(client.userName);
                        m.writeWString(printerName);
                        m.writeWString(driverName);
                        m.writeString("");
                        m.writeWString(portName);
                        m.writeString("");
                        m.writeByte(automatic);
                      },
                  .readAnswer =
                      [&](CTransMessage& m) {
                        // Held back until the queue id has been read as well, so verdict does not
                        // change when the answer breaks off between the two.
                        const uint16_t answered = m.readShort();
                        queueUuid = m.readString();
                        verdict = answered;
                      }});
}

// Starts a new inventory. It must come before the first addInventoryPrinter, because it drops the
// printers gathered so far.
void CHUXCommClass::setInventoryClientInfo(const ClientDescription& client) {
  inventoryClient_ = client;
  inventoryPrinters_.clear();
}

void CHUXCommClass::addInventoryPrinter(const InventoryPrinter& printer) { inventoryPrinters_.push_back(printer); }

// The gathered list stays after sending, so a second call sends the same printers again unless
// setInventoryClientInfo is called in between.
int CHUXCommClass::sendPrinterInventory() {
  try {
    const ClientDescription& c = inventoryClient_;
    auto transport = connectWith(15, 3, [&](CTransMessage& m) {
      m.writeWString(c.userName);
      m.writeWString(c.userDomain);
      m.writeWString(c.localeName);
      m.writeWString(c.computerName);
      writeI32(m, c.osMajor);
      writeI32(m, c.osMinor);
      m.writeShort(c.servicePackMajor);
      m.writeShort(c.servicePackMinor);
      m.writeShort(c.processorArchitecture);
      m.writeByte(c.productType);
      // Announces how many batches follow. The count is a short, so the list may hold at most
      // 65535 printers.
      m.writeShort(static_cast<uint16_t>(inventoryPrinters_.size()));
    });
    // The server must acknowledge the header before the first printer goes. Only the presence of a
    // data message counts, its content is not read.
    if (!transport || !transport->sendMessages() || !transport->getMessages() ||
        !transport->getMessageIX(kDataMessage))
      return kFailed;
    // One batch per printer, each acknowledged before the next goes.
    for (const InventoryPrinter& printer : inventoryPrinters_) {
      // With three printers, four acknowledgements are awaited in all, counting the one for the
      // header. The first that is missing ends the inventory with kFailed, though earlier printers
      // have already been sent.
      if (!sendOne(*transport, kDataMessage, [&](CTransMessage& m) { writeInventoryPrinter(m, printer); }) ||
          !transport->getMessages() || !transport->getMessageIX(kDataMessage))
        return kFailed;
    }
    transport->closeConnection();
    return kDone;
  } catch (...) {
    return kFailed;
  }
}

// registrationId is the value to pass on to sendPrinterRegistrationAck. The outputs are filled one
// by one and not cleared first, so they count only after kDone.
int CHUXCommClass::sendPrinterRegistration(const ClientDescription& c, const InventoryPrinter& printer,
                                           uint16_t& result, std::string& text, std::string& registrationId) {
  return request({.method = "sendPrinterRegistration",
                  .command = 20,
                  .version = 2,
                  .writeFields =
                      [&](CTransMessage& m) {
                        m.writeWString(c.computerName);
                        m.writeWString(c.userName);
                        m.writeWString(c.userDomain);
                        m.writeWString(c.localeName);
                        writeI32(m, c.osMajor);
                        writeI32(m, c.osMinor);
                        m.writeShort(c.servicePackMajor);
                        m.writeShort(c.servicePackMinor);
                        m.writeShort(c.processorArchitecture);
                        m.writeShort(c.clientMode);
                        // The printer has the same layout as an inventory batch, so a change in
                        // writeInventoryPrinter alters commands 15 and 20 together. Here
                        // productType follows it, whereas the inventory sends that in its header.
                        writeInventoryPrinter(m, printer);
                        m.writeByte(c.productType);
                      },
                  .readAnswer =
                      [&](CTransMessage& m) {
                        result = m.readShort();
                        text = m.readString();
                        registrationId = m.readString();
                      }});
}

// Second half of a registration: tells the server how this computer ended it, under the id from
// the answer to command 20.
int CHUXCommClass::sendPrinterRegistrationAck(const std::string& registrationId, uint16_t outcome) {
  return request(
      {.method = "sendPrinterRegistrationAck", .command = 21, .version = 1, .writeFields = [&](CTransMessage& m) {
         m.writeString(registrationId);
         m.writeShort(outcome);
       }});
}

int CHUXCommClass::sendQueueAccess(uint16_t action, const std::string& queueUuid, const ClientDescription& c) {
  return request({.method = "sendQueueAccess", .command = 22, .version = 1, .writeFields = [&](CTransMessage& m) {
                    m.writeShort(action);
                    m.writeString(queueUuid);
                    m.writeString("");
                    m.writeWString(c.computerName);
                    m.writeWString(c.userName);
                    m.writeWString(c.userDomain);
                  }});
}

}  // namespace trans
