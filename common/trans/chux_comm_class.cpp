/*
 * Carries commands between client and server as a header message with version and command, mostly
 * followed by one data message. As a client, request builds both, connects, sends, optionally
 * reads an answer and turns failures into result codes. As a server, the listener accepts a socket
 * and wraps it in a command object; the header has to be read before a parse method, since
 * version_ decides which fields are expected. Replies go out on the same transport, which is
 * closed afterwards. A null transport_ stands for a closed connection throughout.
 */
#include "common/trans/chux_comm_class.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace trans {

CHUXCommClass::CHUXCommClass() = default;

CHUXCommClass::CHUXCommClass(const std::string& serverAddress, uint16_t port, int connectTimeoutSeconds)
    : serverAddress_(serverAddress), serverPort_(port), connectTimeoutSeconds_(connectTimeoutSeconds) {}

CHUXCommClass::~CHUXCommClass() { closeConnection(); }

void CHUXCommClass::setTransport(std::unique_ptr<CTrans> transport) { transport_ = std::move(transport); }

// Gives the text "error" when there is no connection, so the address has to be fetched before
// closing.
std::string CHUXCommClass::getPeerAddress() { return transport_ ? transport_->getPeerAddress() : "error"; }

// Can be called repeatedly: the transport is dropped on the first call and later ones return at
// once.
void CHUXCommClass::closeConnection() {
  if (!transport_) return;
  transport_->closeConnection();
  transport_.reset();
}

int CHUXCommClass::drainConnection() {
  if (transport_) transport_->drain();
  return kDone;
}

int CHUXCommClass::getCommand() { return readCommandHeader() ? command_ : -1; }

bool CHUXCommClass::readCommandHeader() {
  if (headerRead_) return true;
  // Set before the attempt, so the network is read for a header at once and not again while the
  // flag stays set.
  headerRead_ = true;
  if (raw_) return true;
  if (!transport_) return false;
  try {
    if (!transport_->getMessages()) {
      closeConnection();
      return false;
    }
  } catch (const std::exception& e) {
    // A malformed message: the ones before it are kept.
    logTo(log_, std::string("Fniss... (") + e.what() + ")", 0, LogLevel::Warning);
  }
  // Also reached after a malformed message: if the header arrived intact before it, the command
  // can still be handled.
  const TransMessagePtr header = transport_->getMessageIX(kCommandHeader);
  if (!header) return false;
  try {
    // Both values are read into locals first. A header that ends after the version throws on the
    // second read and leaves version_ and command_ unchanged.
    const uint16_t version = header->readShort();
    const uint16_t command = header->readShort();
    version_ = version;
    command_ = command;
    transport_->setVersion(version);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void CHUXCommClass::logLine(const LogCallback& log, const std::string& method, const std::string& what) const {
  logTo(log, "CHUXCommClass::" + method + what, 0, LogLevel::Warning);
}

// Runs one complete exchange on a transport of its own and never touches transport_. Exceptions,
// including those from the callbacks in r, are logged and become kFailed.
int CHUXCommClass::request(const Request& r, const LogCallback& log) {
  try {
    const bool answered = r.readAnswer || r.readAnswerOn;
    auto transport = r.bindLocalAddress ? std::make_unique<CTrans>(localBindAddress_) : std::make_unique<CTrans>();
    transport->setServerAddress(serverAddress_);
    transport->setPort(serverPort_);
    // The header is queued first, ahead of the data message. Unless headerOnly is set, a data
    // message follows even when writeFields is empty.
    transport->addMessage(createCommandHeader(r.command, r.version));
    if (!r.headerOnly) {
      auto data = std::make_unique<CTransMessage>();
      data->init();
      data->setType(kDataMessage);
      if (r.writeFields) r.writeFields(*data);
      data->rewind();
      transport->addMessage(std::move(data));
    }
    // The result of a failed connection is chosen by the request itself, and onConnectFailed runs
    // before it is returned.
    if (!transport->openConnection(connectTimeoutSeconds_, log)) {
      logLine(log, r.method, " openConnection failed");
      if (r.onConnectFailed) r.onConnectFailed();
      return r.connectFailedResult;
    }
    if (!transport->sendMessages(log)) {
      logLine(log, r.method, " sendMessages failed");
      // Without an answer to wait for, nothing else would show that the
      // request never left: it is not reported as done.
      if (!answered) return kFailed;
    }
    // Raw blocks follow the messages in the order given. A block that fails ends the request with
    // the same result as a failed connection.
    for (const auto& block : r.blocks) {
      if (!transport->sendBlock(block.data(), static_cast<uint32_t>(block.size()))) {
        logLine(log, r.method, " sendBlock failed");
        return r.connectFailedResult;
      }
    }
    int result = kDone;
    if (answered) {
      // A failure here is only logged: the data message may already have arrived, so it is looked
      // for in any case. Only its absence gives missingAnswerResult.
      if (!transport->getMessages(log, r.method)) logLine(log, r.method, " getMessages failed");
      TransMessagePtr answer = transport->getMessageIX(kDataMessage);
      if (!answer) {
        logLine(log, r.method, " getMessageIX failed");
        return r.missingAnswerResult;
      }
      // readAnswerOn takes precedence when both are set, and its return value becomes the result.
      // With readAnswer the result stays kDone.
      if (r.readAnswerOn) {
        result = r.readAnswerOn(*answer, *transport);
      } else {
        r.readAnswer(*answer);
      }
    }
    transport->closeConnection();
    return result;
  } catch (const std::exception& e) {
    logLine(log, r.method, std::string(" exception: ") + e.what());
  } catch (...) {
    logLine(log, r.method, " - unknown exception");
  }
  return kFailed;
}

// Reports by exception and not by return value, so callers of the parse and send methods must be
// ready for ProtocolError besides the result codes.
void CHUXCommClass::requireVersion(uint16_t minimum) const {
  if (version_ < minimum) throw ProtocolError(kProtocolNotSupported);
}

void CHUXCommClass::requireVersionOne() const {
  if (version_ != 1) throw ProtocolError(kProtocolNotSupported);
}

// Clamped to what a signed byte can hold: -1 becomes 0 and 300 becomes 127.
void CHUXCommClass::setRetryCount(int retries) { retryCount_ = static_cast<int8_t>(std::clamp(retries, 0, 127)); }

// Looks only among the messages already read, while receiveData reads from the connection first.
TransMessagePtr CHUXCommClass::takeData() {
  return transport_ ? transport_->getMessageIX(kDataMessage) : nullptr;
}

TransMessagePtr CHUXCommClass::receiveData() {
  if (!transport_ || !transport_->getMessages()) return nullptr;
  return transport_->getMessageIX(kDataMessage);
}

// The connection is closed on every path, also when write throws. kDone means that sending
// succeeded; without a transport the result is kFailed.
int CHUXCommClass::answerAndClose(const std::function<void(CTransMessage&)>& write) {
  try {
    // An answer that did not leave is not reported as given: the caller
    // may then undo what it promised.
    const bool sent = transport_ && sendOne(*transport_, kDataMessage, write);
    closeConnection();
    return sent ? kDone : kFailed;
  } catch (const std::exception&) {
    closeConnection();
    return kFailed;
  }
}

bool CHUXCommClass::sendOne(CTrans& transport, uint8_t type, const std::function<void(CTransMessage&)>& write) {
  auto message = std::make_unique<CTransMessage>();
  message->init();
  message->setType(type);
  write(*message);
  message->rewind();
  transport.addMessage(std::move(message));
  return transport.sendMessages();
}

// Returns a connected transport with header and data queued but not yet sent, so the caller still
// has to call sendMessages. Null means that the connection failed.
std::unique_ptr<CTrans> CHUXCommClass::connectWith(uint16_t command, uint16_t version,
                                                   const std::function<void(CTransMessage&)>& writeFields) {
  auto data = std::make_unique<CTransMessage>();
  data->init();
  data->setType(kDataMessage);
  // The fields are written before anything is opened, so an exception from the callback leaves no
  // connection behind.
  writeFields(*data);
  data->rewind();
  auto transport = std::make_unique<CTrans>();
  transport->setServerAddress(serverAddress_);
  transport->setPort(serverPort_);
  transport->addMessage(createCommandHeader(command, version));
  transport->addMessage(std::move(data));
  if (!transport->openConnection(connectTimeoutSeconds_)) return nullptr;
  return transport;
}

// The order of the reads is the wire format and must match the sender. Later versions append their
// fields, so a message of version 5 is read through the blocks for 2, 3 and 4 and stops there. A
// message that is cut short can leave q partly filled.
int CHUXCommClass::parsePrintRequest(PrintRequest& q) {
  TransMessagePtr m = transport_ ? transport_->getMessageIX(kDataMessage) : nullptr;
  if (!m) return kNoData;
  requireVersion(1);
  const uint16_t v = version_;
  q.userName = m->readWString();
  q.domain = m->readWString();
  q.documentName = m->readWString();
  q.queueUuid = m->readString();
  q.clientUniqueId = m->readString();
  q.driverPackage = m->readString();
  q.configUuid = m->readString();
  q.reserved1 = m->readString();
  q.reserved2 = m->readString();
  q.clientMode = m->readShort();
  q.osMajor = static_cast<int32_t>(m->readInt());
  q.osMinor = static_cast<int32_t>(m->readInt());
  q.servicePackMajor = m->readShort();
  q.servicePackMinor = m->readShort();
  q.processorArchitecture = m->readShort();
  q.localeName = m->readWString();
  if (v >= 2) {
    q.sessionId = static_cast<int32_t>(m->readInt());
    q.logonIdLow = static_cast<int32_t>(m->readInt());
    q.logonIdHigh = static_cast<int32_t>(m->readInt());
    q.requestText = m->readString();
    q.reservedFlag = m->readBool();
  }
  if (v >= 3) q.printerModel = m->readWString();
  if (v >= 4) {
    q.machineName = m->readWString();
    q.notifyName = m->readWString();
  }
  // Older senders do not transmit these two bytes, and 0 stands in for them.
  q.productType = v >= 6 ? m->readByte() : 0;
  q.requestKind = v >= 7 ? m->readByte() : 0;
  if (v >= 8) {
    q.passThroughText = m->readString();
    q.passThroughFlag = m->readBool();
    q.passThroughFlag2 = static_cast<int32_t>(m->readInt());
    q.widePassThroughText = m->readWString();
  }
  if (v >= 10) {
    q.version10First = m->readShort();
    q.version10Second = m->readShort();
    q.version10Third = m->readShort();
  } else {
    // Before version 10 the three values are derived: the first repeats clientMode, the others are
    // fixed at 1 and 0.
    q.version10First = q.clientMode;
    q.version10Second = 1;
    q.version10Third = 0;
  }
  // For older versions the flag keeps the value that the caller's structure came with.
  if (v >= 11) q.requestGuestPrint = m->readBool();
  q.version = v;
  // Kept in a member because getPeerAddress gives only "error" once the reply has closed the
  // connection.
  peerAddress_ = getPeerAddress();
  return kDone;
}

// kDone says that the reply was handled, not that it arrived: the outcome of sending is not part
// of the result. Use answerAndClose where delivery matters.
int CHUXCommClass::sendPrintRequestResult(uint16_t result, const std::string& text) {
  requireVersion(1);
  if (transport_) {
    transport_->addMessage(makeResultReply(result, text));
    transport_->sendMessages();
  }
  closeConnection();
  return kDone;
}

int CHUXCommClass::parseSessionRequest(SessionRequest& q) {
  TransMessagePtr m = transport_ ? transport_->getMessageIX(kDataMessage) : nullptr;
  if (!m) return kNoData;
  // The address comes from the connection and not from the message, so the sender cannot state it.
  q.peerAddress = velmora::network::IPAddress(getPeerAddress());
  requireVersion(1);
  q.userName = m->readWString();
  q.domain = m->readWString();
  q.localeSetting = m->readWString();
  q.localeName = m->readWString();
  q.sessionId = static_cast<int32_t>(m->readInt());
  q.logonIdLow = static_cast<int32_t>(m->readInt());
  q.logonIdHigh = static_cast<int32_t>(m->readInt());
  q.lastBootUpTime = m->readString();
  q.kerberosHklmCheck = m->readBool();
  q.screenWidth = static_cast<int32_t>(m->readInt());
  q.screenHeight = static_cast<int32_t>(m->readInt());
  q.uiLocaleName = m->readString();
  q.productVersion = m->readString();
  q.clientUniqueId = m->readString();
  // A field that a version adds is taken only when the sender sent it: the
  // tray client's version 2 stops after the fourteen fields.
  if (version_ >= 2 && m->remaining() > 0) q.version2Text = m->readString();
  if (version_ >= 3 && m->remaining() > 0) q.version3Text = m->readString();
  return kDone;
}

int CHUXCommClass::sendSessionReply(const std::string& text) {
  requireVersion(1);
  if (transport_) {
    transport_->addMessage(makeStringReply(text));
    transport_->sendMessages();
  }
  closeConnection();
  return kDone;
}

int CHUXCommClass::sendSessionResult(uint8_t value) {
  requireVersion(1);
  if (transport_) {
    transport_->addMessage(makeByteReply(value));
    transport_->sendMessages();
  }
  closeConnection();
  return kDone;
}

// Unlike the other parse methods this one turns read errors into kFailed. For version 0 it returns
// kDone and leaves both outputs unchanged.
int CHUXCommClass::parseClientAddress(velmora::network::IPAddress& address, std::string& text) {
  TransMessagePtr m = transport_ ? transport_->getMessageIX(kDataMessage) : nullptr;
  if (!m) return kNoData;
  if (version_ >= 1) {
    try {
      address = velmora::network::IPAddress(getPeerAddress());
      text = m->readString();
    } catch (const std::exception&) {
      return kFailed;
    }
  }
  return kDone;
}

// ---------------------------------------------------------------------------
// CHUXListener

CHUXListener::CHUXListener(const std::string& host, uint16_t port, const std::string& replyText)
    : host_(host), port_(port), replyText_(replyText) {
  // An empty host is rejected on construction, while port 0 is noticed only when listening starts.
  if (host_.empty()) throw std::invalid_argument("CHUXListener server name cannot be empty!");
}

CHUXListener::~CHUXListener() {
  std::lock_guard lock(mutex_);
  transport_.reset();
}

void CHUXListener::stop() {
  // The flag is cleared before the lock is taken. If startListening stores its transport later, it
  // sees the flag and stops the transport itself; if it stored it earlier, the transport is
  // stopped here.
  enabled_ = false;
  std::lock_guard lock(mutex_);
  if (transport_) transport_->stopListening();
}

// Does its work once: after success listening_ stays set and later calls reuse the same transport.
// False means that the listener was stopped or, when the caller passed a flag, that the single
// attempt failed.
bool CHUXListener::startListening(bool* listening) {
  while (!listening_) {
    if (!enabled_) return false;
    auto transport = std::make_unique<CTrans>();
    if (port_ == 0) throw std::runtime_error("Trying to listen on a 0 port");
    // Runs on a local transport outside the lock, so stop() does not have to wait for it.
    const int result = transport->listen(host_, port_, replyText_);
    {
      std::lock_guard lock(mutex_);
      transport_ = std::move(transport);
      if (!enabled_) transport_->stopListening();
    }
    if (result == kListening) {
      listening_ = true;
      break;
    }
    // A caller that passes the flag gets one attempt and decides for itself what to do next.
    // Without the flag the loop retries until stop() is called.
    if (listening) {
      *listening = false;
      return false;
    }
    std::this_thread::sleep_for(transport_->timeouts().listenRetry);
  }
  // Not simply true: stop() may have been called while listening was being set up.
  return enabled_;
}

std::unique_ptr<CHUXCommClass> CHUXListener::accept(bool raw, const std::string& replyText, bool* listening,
                                                    bool readHeader) {
  try {
    replyText_ = replyText;
    // Set to true first, so that it ends up false only if listening itself failed. A null result
    // with true means that just this one connection came to nothing.
    if (listening) *listening = true;
    // Thrown to reach the handler below, which logs it and returns null. No exception leaves this
    // method.
    if (!enabled_) throw std::runtime_error("Trying to get a connection on a non listening listener class");
    if (!startListening(listening)) return nullptr;
    // Called without holding the mutex, because stop() needs it to reach the transport while this
    // call waits.
    const SOCKET accepted = transport_->acceptConnection();
    if (accepted == INVALID_SOCKET) return nullptr;
    auto connection = std::make_unique<CTrans>(accepted);
    connection->setUnknownCommandReply(replyText_);
    auto command = std::make_unique<CHUXCommClass>();
    command->setRaw(raw);
    command->setLog(log_);
    command->setTransport(std::move(connection));
    command->setHeaderRead(false);
    // Raw connections carry no command header, so reading is skipped for them. If the header
    // cannot be read, the new connection is dropped here.
    if (readHeader && !raw && !command->readCommandHeader()) return nullptr;
    return command;
  } catch (const std::exception& e) {
    logTo(log_, std::string("CHUXListener::getConnection ") + e.what(), 0, LogLevel::Warning);
  } catch (...) {
    logTo(log_, "CHUXListener::getConnection - unknown exception", 0, LogLevel::Warning);
  }
  return nullptr;
}

std::unique_ptr<CHUXCommClass> CHUXListener::getConnection(bool raw, const std::string& replyText, bool* listening) {
  // The header is left unread, and the first getCommand or readCommandHeader fetches it. That
  // keeps a slow client from holding up the accepting thread.
  return accept(raw, replyText, listening, false);
}

std::unique_ptr<CHUXCommClass> CHUXListener::getConnectionWithHeader(bool raw, const std::string& replyText,
                                                                     bool* listening) {
  return accept(raw, replyText, listening, true);
}

}  // namespace trans
