// A stand-in for the central print server on loopback. Each connection's
// first batch is decoded and recorded; the handler for its command (a table,
// one entry per command) then plays the server's part on that connection.
// Handlers are scripted (answers, delay, wrong checksum, short batch,
// silence, close) or written out for exchanges of several steps.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "test_server/connection.h"
#include "test_server/wire.h"

namespace peer {

// One request as it arrived.
struct Request {
  uint16_t command = 0;
  uint16_t version = 0;
  std::vector<Message> messages;  // the first batch, header included
  Bytes wire;                     // the first batch's bytes exactly
  bool valid = false;             // the batch and its header could be read
  // Batches that the client sent after the first one, as the command's
  // handler read them.
  std::vector<std::vector<Message>> followUps;
  std::chrono::steady_clock::time_point arrived;  // when its connection was accepted
  // Its handler has ended and its connection is closed.
  bool handled = false;
  // The first data message, to read fields from.
  const Message* data() const;
};

struct Exchange {
  Connection& connection;
  Request& request;
  // Reads the client's next batch into request.followUps; false when none
  // arrives whole.
  bool readFollowUp();
};

using Handler = std::function<void(Exchange&)>;

// A scripted answer.
struct Script {
  std::vector<std::vector<Message>> answers{};  // batches sent in order
  std::chrono::milliseconds delay{0};         // before the first answer
  bool wrongChecksum = false;                 // answers with the checksum off by one
  bool shortBatch = false;                    // sends half an answer, then closes
  bool silent = false;                        // answers nothing; waits for the client to close
  bool closeAtOnce = false;                   // closes without answering
};
Handler scripted(Script script);

// Batch bytes with the checksum off by one.
Bytes batchWithWrongChecksum(const std::vector<Message>& messages);

class TestServer {
 public:
  // On the given port, or a free one.
  explicit TestServer(uint16_t port = 0);
  ~TestServer();
  bool isListening() const { return listener_.isListening(); }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  uint16_t port() const { return listener_.port(); }
  void on(uint16_t command, Handler handler);
  void on(uint16_t command, Script script) { on(command, scripted(std::move(script))); }

  // Every request that has arrived, in the order of arrival; a request
  // whose handler still runs is recorded as it arrived.
  std::vector<Request> requests() const;
  // Waits until the request with this index has arrived and been handled.
  Request request(size_t index);
  void stop();

 private:
  void acceptLoop();
  void serve(Connection connection, std::chrono::steady_clock::time_point accepted);

  Listener listener_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint16_t, Handler> handlers_;
  std::vector<Request> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
  bool stopped_ = false;
};

// Commands the server sends to a client port: header(command, version) and
// the data message, on a connection of its own or on the one given.
Connection sendCommand(uint16_t port, uint16_t command, uint16_t version, const Fields& fields);
bool sendCommand(Connection& connection, uint16_t command, uint16_t version, const Fields& fields);

// The peer's sides of the file and block transfers.
struct FileOutcome {
  std::optional<uint8_t> firstAnswer;
  std::optional<uint8_t> finalAnswer;
};
FileOutcome sendFile(Connection& connection, std::u16string_view name, const Bytes& content);

struct ReceivedFile {
  uint32_t size = 0;
  std::u16string name;
  Bytes content;
};
// Answers firstAnswer; reads the content only when it is 1, then answers
// finalAnswer.
std::optional<ReceivedFile> receiveFile(Connection& connection, uint8_t firstAnswer = 1, uint8_t finalAnswer = 1);

struct BlockOutcome {
  std::optional<uint8_t> acknowledgement;
  std::optional<uint8_t> finalAnswer;
};
// Sends the length and, after the acknowledgement, sendBytes of the block
// (all of it by default).
BlockOutcome sendBlock(Connection& connection, const Bytes& block, std::optional<size_t> sendBytes = std::nullopt);
std::optional<Bytes> receiveBlock(Connection& connection, uint8_t finalAnswer = 1);

}  // namespace peer
