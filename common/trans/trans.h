// The TCP transport of the server protocol: one connection, one queue of
// messages, and the exchanges that travel on it: checksummed message batches,
// file transfer, block transfer and draining. Also the listening end of the
// connections that servers and other services open to this computer.
//
// Batch on the wire (little-endian):
//   u8 count | u32 data length L | u32 byte sum of the data | L bytes of messages
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/trans/trans_log.h"
#include "common/trans/trans_message.h"

namespace trans {

// The largest batch data part a receiver accepts.
inline constexpr uint32_t HUX_MAX_MESSAGE_SIZE = 128000;
// The most messages one batch can count.
inline constexpr size_t kMaxBatchMessages = 255;
inline constexpr size_t kChunkSize = 10000;
// File content moves through the socket and the file in pieces of this
// size. The stream carries no chunk boundaries, so peers see the same bytes
// as with chunks of kChunkSize, at a fraction of the system calls.
inline constexpr size_t kFileIoSize = 64 * 1024;
inline constexpr size_t kMaxReplyTextLength = 127;

inline constexpr char kDefaultUnknownCommandReply[] = "HUX - Unknown Command";
inline constexpr char kDefaultListeningReply[] = "HUX - Unknown command\n";

// Results of CTrans::listen.
enum ListenResult { kListening = 0, kNoSocket = 1, kBindFailed = 2, kListenFailed = 3 };

class ITransport {
 public:
  virtual ~ITransport() = default;
  virtual void setServerAddress(const std::string& address) = 0;
  virtual void setPort(uint16_t port) = 0;
  virtual bool openConnection(int timeoutSeconds, const LogCallback& log = {}) = 0;
  virtual bool closeConnection() = 0;
  virtual void addMessage(TransMessagePtr message) = 0;
  virtual bool sendMessages(const LogCallback& log = {}) = 0;
  virtual TransMessagePtr getMessageIX(uint8_t type) = 0;
  virtual bool getMessages(const LogCallback& log = {}, const std::string& prefix = {}) = 0;
  virtual uint16_t getVersion() const = 0;
};

class CTrans : public ITransport {
 public:
  CTrans();
  // Connections first bind to this local address (any port).
  explicit CTrans(const std::string& localBindAddress);
  CTrans(const std::string& serverAddress, uint16_t port);
  // Adopts a connected socket (the listening side).
  explicit CTrans(SOCKET acceptedSocket);
  ~CTrans() override;
  CTrans(const CTrans&) = delete;
  CTrans& operator=(const CTrans&) = delete;

  void setServerAddress(const std::string& address) override { serverAddress_ = address; }
  void setPort(uint16_t port) override { port_ = port; }
  // Connects within the time-out (0 means the default of 8 s).
  bool openConnection(int timeoutSeconds, const LogCallback& log = {}) override;
  // Always true.
  bool closeConnection() override;
  // Takes a finished message; throws for one that was not rewound.
  void addMessage(TransMessagePtr message) override;
  // Sends the queue as one batch and empties it.
  bool sendMessages(const LogCallback& log = {}) override;
  // Removes and hands out the first queued message of the type.
  TransMessagePtr getMessageIX(uint8_t type) override;
  // Empties the queue and receives one batch into it. Logs only when both
  // a callback and a prefix are given.
  bool getMessages(const LogCallback& log = {}, const std::string& prefix = {}) override;
  uint16_t getVersion() const override { return version_; }
  void setVersion(uint16_t version) { version_ = version; }
  size_t queuedMessages() const { return queue_.size(); }

  // The connected peer's dotted IPv4 address; empty without one.
  std::string getPeerAddress() const;

  // Up to n bytes within the time-out in seconds (-1: the receive time-out,
  // 0: no limit). The byte count (short when the peer closed), -2 on
  // time-out, -1 on a socket error; *received gets the count so far (0 on
  // error). Throws without a socket.
  int iGetData(void* buffer, size_t n, int timeoutSeconds = -1, size_t* received = nullptr);
  // Exactly n bytes within the receive time-out, else -1.
  int iGetAll(void* buffer, size_t n);
  static uint32_t checksum(const uint8_t* data, size_t size);
  uint32_t lastChecksum() const { return lastChecksum_; }

  // The text (and a NUL) sent to a peer whose batch could not be read.
  void setUnknownCommandReply(const std::string& text);
  const std::string& unknownCommandReply() const { return replyText_; }

  // Listening side. listen gives a ListenResult.
  int listen(const std::string& host, uint16_t port, const std::string& replyText);
  // Waits for the next connection; INVALID_SOCKET once stopListening() was
  // called. The caller wraps the socket in a new transport.
  SOCKET acceptConnection();
  // Wakes acceptConnection for good; safe from any thread.
  void stopListening();
  // The local port of a listening or connected socket (0 without one).
  uint16_t localPort() const;

  // File transfer: sends the open file (a handle with read access) under
  // the bare name; the transport owns the handle from here and closes it.
  bool sendFile(HANDLE file, const std::u16string& fileName, const LogCallback& log = {});
  // Receives one file into the folder. fileName is the caller's name on the
  // way in and the stored name on the way out; *newFile tells whether no
  // file of that name was there before.
  bool receiveFile(std::u16string& fileName, const std::u16string& folder, bool* newFile = nullptr,
                   const LogCallback& log = {});

  // Block transfer.
  bool sendBlock(const uint8_t* bytes, uint32_t length);
  bool receiveBlock(std::vector<uint8_t>& block);

  // Reads and discards what the peer sends.
  void drain();

  // Bytes of the current file or block transfer so far.
  uint64_t progress() const { return progress_; }

  const Timeouts& timeouts() const { return timeouts_; }
  void setTimeouts(const Timeouts& timeouts) { timeouts_ = timeouts; }

  bool isConnected() const { return socket_.load() != INVALID_SOCKET; }

 private:
  void startWinsock();
  bool iSocketConnect(std::chrono::milliseconds timeout, const LogCallback& log);
  bool iSocketClose();
  void closeAfterFailedConnect();
  // Receive with a time-out in milliseconds (0: no limit).
  int receive(void* buffer, size_t n, std::chrono::milliseconds timeout, size_t* received);
  bool receiveAll(void* buffer, size_t n, std::chrono::milliseconds timeout);
  // Sends every byte; the count sent before a failure goes to *sent.
  bool sendAll(const void* data, size_t size, size_t* sent = nullptr);
  bool sendByte(uint8_t value) { return sendAll(&value, 1); }
  bool readByte(uint8_t* value);
  void sendUnknownCommandReply();
  bool discard(uint64_t count);

  std::string localBindAddress_;
  std::string serverAddress_;
  uint16_t port_ = 0;
  std::atomic<SOCKET> socket_{INVALID_SOCKET};
  std::atomic<bool> stopped_{false};
  bool winsockStarted_ = false;
  bool receivesNonBlocking_ = false;
  std::deque<TransMessagePtr> queue_;
  uint32_t lastChecksum_ = 0;
  std::string replyText_;
  uint16_t version_ = 0;
  Timeouts timeouts_;
  uint64_t progress_ = 0;
};

}  // namespace trans

using trans::ITransport;
