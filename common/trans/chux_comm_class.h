// The command class of the server protocol. One object serves one exchange:
// a request this computer sends (each request method opens its own
// connection through the request pattern below), or one command that
// arrived on a connection accepted by CHUXListener.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/ip_address.h"
#include "common/trans/records.h"
#include "common/trans/search_records.h"
#include "common/trans/tray_records.h"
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
  // version 10 (the service always sends 0, 2, 0); older versions are read
  // as the client mode, 1, 0
  uint16_t version10First = 0, version10Second = 2, version10Third = 0;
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
    // Also the result when a block of the request was not confirmed: the
    // request did not reach the server whole.
    int connectFailedResult = kFailed;
    // The request batch holds the command header alone.
    bool headerOnly = false;
    // Sent after the request batch, one block each, in order.
    std::vector<std::vector<uint8_t>> blocks{};
    // In place of readAnswer, for answers that go on in further batches or
    // a block on the same connection: its result is the request's.
    std::function<int(CTransMessage&, CTrans&)> readAnswerOn{};
    // Called when no connection could be made.
    std::function<void()> onConnectFailed{};
  };
  int request(const Request& request, const LogCallback& log = {});


  // Commands from the server, read on the accepted connection. None throws;
  // see each for its result.
  int getPrintCommence(PrintCommence& command);
  int getPrintCommenceSendResult(uint16_t code);
  // With a record: the presence byte and, when set, the record's fields.
  int getDeleteJob(std::string& jobId, FollowPrintPrinter* record = nullptr);
  int getDeleteJobSendResult(uint8_t deleted);
  int getQueueRequest(std::string& queueUuid, uint16_t& action);
  int getClientMessageRequest(int32_t& sessionId);
  int getJobPageInfoRequest(std::string& jobId, int32_t& timeLimit, uint16_t& analyseFlag);
  int getSnmpRequest(SnmpRequest& request, std::vector<SnmpCounter>* counters);
  int getTicketTimeEstimate(std::string& jobId, uint16_t& unused, int32_t& estimateSeconds, const LogCallback& log);
  int getPrintDivert(PrintDivert& divert);
  int getFollowPrintPrinter(FollowPrintPrinter* record);

  // Hand-over, holding side: command 23 from the ordering server, the
  // exchange with the hand-over point, and the report (command 25).
  int getHandOverRequest(std::string& jobId);
  int sendHandOverTicketFile(const std::u16string& jobFilePath, const std::u16string& userName,
                             const std::u16string& documentName, const LogCallback& log);
  int sendHandOverRequestResult(uint16_t code, const LogCallback& log);
  int sendHandOverRequestResultFunc(uint16_t code, const LogCallback& log);
  // Hand-over point side: the ticket (command 24), then the file.
  int getHandOverTicket(std::string& jobId, uint32_t& fileSize);
  // `keep`, when given, runs once the file is there and before the outcome
  // is answered, so that 1 tells the holding client the job is kept; its
  // false answers 0.
  int getHandOverTicketFile(uint8_t accept, const std::u16string& targetName, std::string& serverAddress,
                            uint16_t& serverPort, std::u16string& userName, std::u16string& documentName,
                            const LogCallback& log, const std::function<bool()>& keep = {});
  bool handOverPacked() const { return packFlag_ != 0; }
  // The ticket's server address: the server that ordered the hand-over.
  const std::string& handOverTicketServerAddress() const { return ticketServerAddress_; }
  const std::string& handOverPointAddress() const { return handoverPointAddress_; }
  uint16_t handOverPointPort() const { return handoverPointPort_; }
  const std::string& orderingServerAddress() const { return orderingServerAddress_; }
  uint16_t handOverReplyPort() const { return replyPort_; }

  // Print job requests.
  int sendPrintRequest(const PrintRequest& fields, uint16_t& resultCode, std::string& serverJobUuid,
                       const LogCallback& log = {});
  int sendPrintSpoolDone(const SpoolDone& fields, SpoolDoneReply& reply, const LogCallback& log = {});
  int sendPrintState(const std::string& jobId, uint8_t state);
  int sendPrintResult(const std::string& jobId, uint16_t totalPages, uint8_t result);
  int sendJobProgress(const std::string& jobId, int32_t bytesSent, uint16_t progressCode);
  // Version 3, after the page probe; the flag goes last on the wire.
  int sendJobPageInfo(const std::string& jobId, uint8_t flag, uint16_t colourModel, uint16_t colourPages,
                      uint16_t greyPages, int32_t analysisResult);
  // Version 1, after the PostScript inspection.
  int sendJobPageInfo(const std::string& jobId, uint16_t pages, uint16_t copies, uint8_t status);
  int sendPrintDivertResult(const std::string& jobId, uint16_t result);
  // exists stays true unless a reply says otherwise.
  int jobExistOnServer(const std::string& jobId, bool& exists);

  // Queue installation exchange: one connection from sendInstallRequest to
  // getInstallDriverFiles.
  int sendInstallRequest(const std::u16string& printerName, const std::string& queueUuid,
                         const ClientDescription& client, uint8_t& answer);
  int getInstallPrinterInfo(InstallPrinterInfo& info);
  int sendDriverStatus(uint8_t inInboxList, uint16_t driverInstalled, const std::string& installedPackage);
  int getInstallDriverFiles(const std::u16string& driverFolder, InstallDriverFiles& files,
                            std::vector<uint8_t>* configBlock);
  bool installConnectionOpen() const { return installConnectionOpen_; }
  int sendInstallDone(const std::string& installId, uint8_t status);
  int sendQueueStatusRequest(const ClientDescription& client, const std::u16string& printerName,
                             const std::u16string& driverName, const std::u16string& portName, uint8_t automatic,
                             uint16_t& verdict, std::string& queueUuid);
  void setInventoryClientInfo(const ClientDescription& client);
  void addInventoryPrinter(const InventoryPrinter& printer);
  int sendPrinterInventory();
  int sendPrinterRegistration(const ClientDescription& client, const InventoryPrinter& printer, uint16_t& result,
                              std::string& text, std::string& registrationId);
  int sendPrinterRegistrationAck(const std::string& registrationId, uint16_t outcome);
  int sendQueueAccess(uint16_t action, const std::string& queueUuid, const ClientDescription& client);

  // Follow-print, SNMP results and status.
  void addRedundancyJob(const RedundancyJob& job);
  // 2 when any batch could not be sent: the caller then keeps its jobs.
  int sendRedundancySync();
  int sendSnmpGetResult(const std::string& requestId, uint8_t result, const std::vector<SnmpValue>* values);
  int sendSnmpWalkResult(const std::string& requestId, const std::vector<SnmpValue>& after,
                         const std::vector<SnmpValue>& differences, uint8_t result);
  // Answers a single reading on the connection that brought command 39.
  int buildSnmpResult(const std::string& requestId, uint8_t result, const std::vector<SnmpValue>& values);
  // Reads command 43 from the accepted connection and answers it as command
  // 44 on a new connection to the peer.
  int sendClientStatus(uint16_t flag, const std::string& firstText, const std::string& secondText, int32_t value1,
                       int32_t value2, int32_t value3, int32_t value4);
  int sendPrinterJobInfo(const PrinterJobInfo& job);

  // The tray client's requests, each on a connection of its own to this
  // object's server: 0 done, 2 failed (no connection, no answer, an answer
  // too short for its fields), unless a request says otherwise. Out values
  // are changed only by an answer that was read.
  //
  // Command 27: the session token; a connection that cannot be made empties
  // it, a missing answer leaves it.
  int createClientSession(const ClientSessionInfo& info, std::string& token);
  // Command 30: the messages read, in order (version 2 records). A batch
  // that does not come, or a record too short, ends the list with result 2.
  std::vector<ClientMessage> getClientMessages(const std::string& token, int& result);
  // Command 31: an answer or a command word ("LOGOUT", "SELFSERVICE",
  // "CBHELP"); no answer is read.
  int sendClientCommand(const std::string& token, const std::string& commandWord, uint32_t value);
  // Command 36: the Kerberos service request bytes as a block (none when
  // empty). 1 when the token is empty (nothing is sent) or the request did
  // not reach the server.
  int sendKerberosAuthentication(const std::string& token, const std::vector<uint8_t>& request, uint8_t status);
  // Command 46 version 2 (the generic form takes command and version).
  int queryServerTexts(const std::string& token, JobBillingTexts& texts, uint16_t command = 46,
                       uint16_t version = 2);
  int validateBillingCode(const BillingCodeRequest& request, BillingValidation& validation);
  // Command 48: commit 1 applies the last validated code, 0 cancels.
  int setBillingCode(const std::string& token, const std::string& jobReference, uint8_t commit);
  // Command 49: mode 0 browses the children of `parent`, mode 1 searches.
  // Entries are appended as they arrive, also when the result is 2.
  int getBillingCodes(const std::string& token, uint8_t mode, const std::u16string& filter, uint32_t parent,
                      std::vector<BillingCodeEntry>& entries);
  int getBillingInfo(const std::string& token, BillingInfo& info);
  // Command 56, the plain-text sign-in: user name, domain and password go
  // as blocks encrypted with the server's key (getEncryptionKey), in the
  // order user name, password, domain. result 0 of the answer means signed
  // in. A value that cannot be encrypted fails the request before anything
  // is sent.
  int sendPTAuthentication(uint8_t flag, const std::string& token, const std::u16string& userName,
                           const std::u16string& domain, const std::u16string& password,
                           const std::vector<uint8_t>& serverKey, std::u16string& text, uint16_t& result);
  // Command 61: the PIN of a job (empty: the dialog was cancelled) with user
  // name and domain, encrypted as for command 56, in the order user name,
  // domain, PIN.
  int sendPinCode(const std::string& token, const std::string& jobReference, const std::u16string& userName,
                  const std::u16string& domain, const std::u16string& pin, const std::vector<uint8_t>& serverKey,
                  uint8_t flag, uint8_t& answer, std::u16string& text);
  // Command 57: the server's answer byte (non-zero true).
  int sendLogout(const std::string& token, bool& answer);
  // Command 58: the server's public key (DER) as its block brings it.
  int getEncryptionKey(std::vector<uint8_t>& key);
  // Command 64: 0 the server still knows the session, 1 it does not (or
  // did not answer), 2 no connection.
  int checkSession(const std::string& token);

  // The printer search tool's requests, each on a connection of its own.
  //
  // Command 17: the printers that match. 0 the reply was read, 1 the server
  // sent no usable reply (none, a record missing or cut short), 2 no
  // connection. count is the number the server announced, 0 for result 2
  // or without a reply. The records are kept until the next search.
  int sendPrinterSearch(const PrinterSearchCriteria& criteria, uint16_t& count);
  // The last record of the last search not yet handed out, so the records
  // come in reverse order of the reply; false, with nothing written, when
  // none is left.
  bool getNextSearchResult(HandedOutSearchResult& out);
  // Command 62: the locations below parentId (mode 0, text empty) or along
  // a directory path (mode 1, parentId 0). Entries and numbers are appended;
  // on failure (2) what this call appended is taken away again.
  int sendLocationRequest(int32_t parentId, uint16_t mode, const std::u16string& text,
                          std::vector<LocationEntry>& entries, std::vector<int32_t>& numbers);

  const std::string& serverAddress() const { return serverAddress_; }
  uint16_t serverPort() const { return serverPort_; }
  int connectTimeout() const { return connectTimeoutSeconds_; }
  void setLocalBindAddress(const std::string& address) { localBindAddress_ = address; }
  void setRaw(bool raw) { raw_ = raw; }
  bool isRaw() const { return raw_; }
  void setHeaderRead(bool read) { headerRead_ = read; }
  // The Retries setting, kept within 0..127 so that at least one report
  // goes out.
  void setRetryCount(int retries);
  int8_t retryCount() const { return retryCount_; }
  void setHandoverAck(uint8_t on) { handoverAck_ = on; }
  uint8_t handoverAck() const { return handoverAck_; }
  // Where faults of an accepted connection are logged.
  void setLog(LogCallback log) { log_ = std::move(log); }

 private:
  void logLine(const LogCallback& log, const std::string& method, const std::string& what) const;
  void requireVersion(uint16_t minimum) const;
  void requireVersionOne() const;
  // The first data message of the accepted connection's batch.
  TransMessagePtr takeData();
  TransMessagePtr receiveData();
  // Sends one headerless data message on the accepted connection, then
  // closes it.
  int answerAndClose(const std::function<void(CTransMessage&)>& write);
  // A connected transport to the server address and port, with the header
  // and data message queued; none when the connection fails.
  std::unique_ptr<CTrans> connectWith(uint16_t command, uint16_t version,
                                      const std::function<void(CTransMessage&)>& writeFields);
  // Queues one message of the type and sends it as a batch of its own.
  static bool sendOne(CTrans& transport, uint8_t type, const std::function<void(CTransMessage&)>& write);
  // One batch per value, each as soon as it is built; false when any could
  // not be sent.
  static bool sendValues(CTrans& transport, const std::vector<SnmpValue>& values);
  int failHandOver(uint16_t code, int result, const std::string& what, LogLevel level, const LogCallback& log);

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

  // Hand-over state.
  std::string handoverJobId_;
  std::string handoverPointAddress_;
  uint16_t handoverPointPort_ = 0;
  std::string orderingServerAddress_;
  uint16_t replyPort_ = 0;
  uint8_t packFlag_ = 0;
  std::u16string jobFilePath_;
  uint32_t handoverFileSize_ = 0;
  std::string ticketServerAddress_;
  uint16_t ticketServerPort_ = 0;
  std::u16string ticketUserName_, ticketDocumentName_;

  // Installation exchange.
  std::unique_ptr<CTrans> installTransport_;
  bool installConnectionOpen_ = false;

  // The last search reply, and how many of its records are left to hand out.
  std::vector<PrinterSearchResult> searchResults_;
  uint16_t searchResultsLeft_ = 0;

  ClientDescription inventoryClient_;
  std::vector<InventoryPrinter> inventoryPrinters_;
  std::deque<RedundancyJob> redundancyJobs_;
  uint8_t field21_ = 0;  // field 21 of command 1: always 0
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
  std::atomic<bool> listening_{false};  // read by other threads through isListening()
  LogCallback log_;
};

}  // namespace trans

using trans::CHUXListener;
