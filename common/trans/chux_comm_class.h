// The command class of the server protocol. One object serves one exchange:
// a request this computer sends (each request method opens its own
// connection through the request pattern below), or one command that
// arrived on a connection accepted by CHUXListener.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/ip_address.h"
#include "common/trans/trans.h"

namespace trans {

// The receiving side of command 1 (print request), field by field in wire
// order with the version that brought each group.
struct PrintRequest {
  uint16_t version = 0;
  // version 1
  std::u16string userName, domain, documentName;
  std::string queueUuid, clientUniqueId, driverPackage, configUuid, reserved1, reserved2;
  uint16_t clientMode = 0;
  int32_t osMajor = 0, osMinor = 0;
  uint16_t servicePackMajor = 0, servicePackMinor = 0, processorArchitecture = 0;
  std::u16string localeName;
  // version 2
  int32_t sessionId = 0, logonIdLow = 0, logonIdHigh = 0;
  std::string requestText;
  bool reservedFlag = false;
  // version 3
  std::u16string printerModel;
  // version 4
  std::u16string machineName, notifyName;
  // version 6 and 7 (0 when absent)
  uint8_t productType = 0;
  uint8_t requestKind = 0;
  // version 8
  std::string passThroughText;
  bool passThroughFlag = false;
  int32_t passThroughFlag2 = 0;
  std::u16string widePassThroughText;
  // version 10; older versions: the client mode, 1, 0
  uint16_t version10First = 0, version10Second = 1, version10Third = 0;
  // version 11
  bool requestGuestPrint = false;
};

// The receiving side of command 27 (client session request).
struct SessionRequest {
  velmora::network::IPAddress peerAddress;
  std::u16string userName, domain, localeSetting, localeName;
  int32_t sessionId = 0, logonIdLow = 0, logonIdHigh = 0;
  std::string lastBootUpTime;
  bool kerberosHklmCheck = false;
  int32_t screenWidth = 0, screenHeight = 0;
  std::string uiLocaleName, productVersion, clientUniqueId;
  // Absent, not empty, below versions 2 and 3.
  std::optional<std::string> version2Text, version3Text;
};

class IClientMessageMetadataParser {
 public:
  virtual ~IClientMessageMetadataParser() = default;
  virtual std::string getPeerAddress() = 0;
  virtual int getCommand() = 0;
};

class IPrintRequestParser {
 public:
  virtual ~IPrintRequestParser() = default;
  virtual int parsePrintRequest(PrintRequest& request) = 0;
  virtual int sendPrintRequestResult(uint16_t result, const std::string& text) = 0;
  virtual void closeConnection() = 0;
};

class IClientSessionComm {
 public:
  virtual ~IClientSessionComm() = default;
  virtual int parseSessionRequest(SessionRequest& request) = 0;
  virtual int sendSessionReply(const std::string& text) = 0;
  virtual int parseClientAddress(velmora::network::IPAddress& address, std::string& text) = 0;
  virtual int sendSessionResult(uint8_t value) = 0;
};

// Result codes of requests and command readers.
enum RequestResult { kDone = 0, kNoData = 1, kFailed = 2 };

class CHUXCommClass : public IClientMessageMetadataParser, public IPrintRequestParser, public IClientSessionComm {
 public:
  static constexpr int kDefaultConnectTimeoutSeconds = 8;

  CHUXCommClass();
  CHUXCommClass(const std::string& serverAddress, uint16_t port, int connectTimeoutSeconds = kDefaultConnectTimeoutSeconds);
  ~CHUXCommClass() override;
  CHUXCommClass(const CHUXCommClass&) = delete;
  CHUXCommClass& operator=(const CHUXCommClass&) = delete;

  // Adopts a transport, deleting any previous one.
  void setTransport(std::unique_ptr<CTrans> transport);
  CTrans* transport() const { return transport_.get(); }

  // "error" without a transport.
  std::string getPeerAddress() override;
  // The received command, reading the header first if needed; -1 when no
  // header can be read.
  int getCommand() override;
  uint16_t getVersion() const { return version_; }
  bool readCommandHeader();
  void closeConnection() override;
  int drainConnection();

  int parsePrintRequest(PrintRequest& request) override;
  int sendPrintRequestResult(uint16_t result, const std::string& text) override;
  int parseSessionRequest(SessionRequest& request) override;
  int sendSessionReply(const std::string& text) override;
  int parseClientAddress(velmora::network::IPAddress& address, std::string& text) override;
  int sendSessionResult(uint8_t value) override;

  // The request pattern every request method follows: a command header and
  // one data message on a new connection, then, when the request has an
  // answer, the first data message of the reply. Never throws; logs through
  // the callback as "CHUXCommClass::<method> ...". 0 done; 2 no connection,
  // no answer, an exception, or (for a request without answer) a batch that
  // could not be sent.
  struct Request {
    const char* method = "";
    uint16_t command = 0;
    uint16_t version = 0;
    std::function<void(CTransMessage&)> writeFields{};
    // Empty for a request without an answer.
    std::function<void(CTransMessage&)> readAnswer{};
    bool bindLocalAddress = false;
    int missingAnswerResult = kFailed;
  };
  int request(const Request& request, const LogCallback& log = {});

  const std::string& serverAddress() const { return serverAddress_; }
  uint16_t serverPort() const { return serverPort_; }
  int connectTimeout() const { return connectTimeoutSeconds_; }
  void setLocalBindAddress(const std::string& address) { localBindAddress_ = address; }
  void setRaw(bool raw) { raw_ = raw; }
  bool isRaw() const { return raw_; }
  void setHeaderRead(bool read) { headerRead_ = read; }
  void setRetryCount(int8_t retries) { retryCount_ = retries; }
  int8_t retryCount() const { return retryCount_; }
  void setHandoverAck(uint8_t on) { handoverAck_ = on; }
  uint8_t handoverAck() const { return handoverAck_; }
  // Where faults of an accepted connection are logged.
  void setLog(LogCallback log) { log_ = std::move(log); }

 private:
  void logLine(const LogCallback& log, const std::string& method, const std::string& what) const;
  void requireVersion(uint16_t minimum) const;

  std::string serverAddress_;
  uint16_t serverPort_ = 0;
  int connectTimeoutSeconds_ = kDefaultConnectTimeoutSeconds;
  std::string localBindAddress_;
  std::unique_ptr<CTrans> transport_;
  bool raw_ = false;
  bool headerRead_ = true;
  int command_ = -1;
  uint16_t version_ = 0;
  int8_t retryCount_ = 0;
  uint8_t handoverAck_ = 0;
  std::string peerAddress_;
  LogCallback log_;
};

// Listens on a local address and port and hands each accepted connection
// to a new command object.
class CHUXListener {
 public:
  CHUXListener(const std::string& host, uint16_t port, const std::string& replyText);
  ~CHUXListener();
  CHUXListener(const CHUXListener&) = delete;
  CHUXListener& operator=(const CHUXListener&) = delete;

  // The next connection, or none. Listens first: a failed listen is
  // reported through *listening when given, else retried until it works.
  std::unique_ptr<CHUXCommClass> getConnection(bool raw, const std::string& replyText, bool* listening = nullptr);
  // The same, with the command header read at once.
  std::unique_ptr<CHUXCommClass> getConnectionWithHeader(bool raw, const std::string& replyText,
                                                         bool* listening = nullptr);
  std::unique_ptr<CHUXCommClass> getConnectionWithHeader(bool raw) { return getConnectionWithHeader(raw, {}); }
  std::unique_ptr<CHUXCommClass> getConnectionWithHeader() { return getConnectionWithHeader(false); }

  // Ends the listener from any thread: a waiting call returns none, and so
  // does every later one.
  void stop();
  bool isListening() const { return listening_; }
  // Where failures inside the calls are logged.
  void setLog(LogCallback log) { log_ = std::move(log); }

 private:
  std::unique_ptr<CHUXCommClass> accept(bool raw, const std::string& replyText, bool* listening, bool readHeader);
  bool startListening(bool* listening);

  std::string host_;
  uint16_t port_;
  std::string replyText_;
  std::mutex mutex_;  // guards transport_ against stop() from another thread
  std::unique_ptr<CTrans> transport_;
  std::atomic<bool> enabled_{true};
  bool listening_ = false;
  LogCallback log_;
};

}  // namespace trans

using trans::CHUXListener;
