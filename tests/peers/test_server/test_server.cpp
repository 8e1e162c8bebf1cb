/*
 * Runs a small TCP server for tests: one thread accepts connections, and a worker thread for each
 * reads one request, records it, runs the handler registered for its command and closes the
 * connection. mutex_ guards the handlers, the recorded requests and the stop flag, and changed_
 * wakes tests waiting in request(). Handlers run outside the lock, and the finished request then
 * replaces the recorded one. The remaining functions send commands to a client port and carry out
 * file and block transfers in both directions.
 */
#include "test_server/test_server.h"

#include <algorithm>

namespace peer {

// The pointer leads into messages, so it must not outlive this request or a change to that list.
const Message* Request::data() const {
  const auto it = std::find_if(messages.begin(), messages.end(), [](const Message& m) { return m.type == 1; });
  return it == messages.end() ? nullptr : &*it;
}

bool Exchange::readFollowUp() {
  auto batch = connection.readBatch();
  if (!batch) return false;
  request.followUps.push_back(std::move(*batch));
  return true;
}

Bytes batchWithWrongChecksum(const std::vector<Message>& messages) {
  Bytes wire = encodeBatch(messages);
  // Byte 5 is the low byte of the checksum, after the first byte and the four length bytes. Adding
  // 1 changes it in each case, FF becoming 00.
  wire[5] = static_cast<uint8_t>(wire[5] + 1);
  return wire;
}

Handler scripted(Script script) {
  return [script](Exchange& exchange) {
    Connection& c = exchange.connection;
    if (script.closeAtOnce) return;
    if (script.delay.count() > 0) std::this_thread::sleep_for(script.delay);
    if (script.silent) {
      c.readUntilClose();
      return;
    }
    for (const auto& answer : script.answers) {
      Bytes wire = script.wrongChecksum ? batchWithWrongChecksum(answer) : encodeBatch(answer);
      // The nine header bytes stay whole and still announce the full length: a body of 100 bytes
      // is cut to 50, and the connection closes after it.
      if (script.shortBatch) wire.resize(9 + (wire.size() - 9) / 2);
      c.write(wire);
      if (script.shortBatch) return;
    }
  };
}

TestServer::TestServer(uint16_t port) : listener_(port) { acceptor_ = std::thread([this] { acceptLoop(); }); }

TestServer::~TestServer() { stop(); }

void TestServer::stop() {
  {
    // The lock has to be released before the joins below, since the acceptor and the workers take
    // the same mutex to finish.
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  listener_.close();
  // The acceptor is joined first, so that no worker can be added while the list is walked.
  acceptor_.join();
  for (auto& worker : workers_) worker.join();
}

void TestServer::on(uint16_t command, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[command] = std::move(handler);
}

std::vector<Request> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

Request TestServer::request(size_t index) {
  std::unique_lock lock(mutex_);
  // Waits for the handler to finish, not only for the request to arrive, and for no longer than
  // kHangGuard. After that the request may come back unhandled, or empty when there is none at the
  // index.
  changed_.wait_for(lock, kHangGuard, [&] { return requests_.size() > index && requests_[index].handled; });
  return index < requests_.size() ? requests_[index] : Request{};
}

void TestServer::acceptLoop() {
  for (;;) {
    Connection connection = listener_.accept();
    std::lock_guard lock(mutex_);
    if (stopped_ || !connection.isOpen()) return;
    // Connections are accepted in the order the client made them, whatever
    // order their threads then read them in.
    const auto accepted = std::chrono::steady_clock::now();
    workers_.emplace_back([this, accepted, c = std::move(connection)]() mutable { serve(std::move(c), accepted); });
  }
}

void TestServer::serve(Connection connection, std::chrono::steady_clock::time_point accepted) {
  Request request;
  uint8_t header[9];
  if (connection.readExact(header, sizeof header)) {
    request.arrived = accepted;
    request.wire.assign(header, header + sizeof header);
    const uint32_t length = le32(header + 1);
    // A length above 16 MiB (1 << 24) is not read; the request is then recorded with its nine
    // header bytes alone and stays invalid.
    if (auto data = length <= 1 << 24 ? connection.read(length) : std::nullopt) {
      request.wire.insert(request.wire.end(), data->begin(), data->end());
      auto messages = byteSum(data->data(), data->size()) == le32(header + 5) ? splitMessages(header[0], *data)
                                                                               : std::nullopt;
      // A valid request starts with a type 0 message holding the version, then the command.
      // Messages that split correctly but fail this test are still kept.
      if (messages && !messages->empty() && (*messages)[0].type == 0 && (*messages)[0].payload.size() >= 4) {
        FieldReader fields((*messages)[0]);
        request.version = fields.u16();
        request.command = fields.u16();
        request.valid = true;
      }
      if (messages) request.messages = std::move(*messages);
    }
  }
  // Recorded as it arrives, so that the list keeps the order in which the
  // client sent its requests; completed once its handler is done.
  Handler handler;
  size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    if (request.valid) {
      const auto it = handlers_.find(request.command);
      // A copy, so that on() can replace the handler while this one runs.
      if (it != handlers_.end()) handler = it->second;
    }
    // The place is kept as an index because other workers may append meanwhile, and a growing
    // vector would leave a reference dangling.
    index = requests_.size();
    requests_.push_back(request);
    changed_.notify_all();
  }
  if (handler) {
    Exchange exchange{connection, request};
    try {
      handler(exchange);
    } catch (const std::exception&) {
      // A request shorter than its command: recorded as it came.
    }
  }
  // Closed before the request is marked handled, so a test that waited for it knows the server is
  // done with the connection.
  connection.close();
  std::lock_guard lock(mutex_);
  request.handled = true;
  requests_[index] = std::move(request);
  changed_.notify_all();
}

bool sendCommand(Connection& connection, uint16_t command, uint16_t version, const Fields& fields) {
  return connection.writeBatch({commandHeader(command, version), fields.message(1)});
}

Connection sendCommand(uint16_t port, uint16_t command, uint16_t version, const Fields& fields) {
  Connection c = Connection::connectTo(port);
  // A failed write is not reported here; the caller notices it by the missing answer.
  if (c.isOpen()) sendCommand(c, command, version, fields);
  return c;
}

FileOutcome sendFile(Connection& c, std::u16string_view name, const Bytes& content) {
  FileOutcome outcome;
  const Bytes nameBytes = utf16BigEndianWithNul(name);
  Bytes header;
  putLe32(header, static_cast<uint32_t>(content.size()));
  // The length counts bytes, NUL included, and goes low byte first: "a.ppd" takes 12 bytes, sent
  // as 0C 00.
  header.push_back(static_cast<uint8_t>(nameBytes.size()));
  header.push_back(static_cast<uint8_t>(nameBytes.size() >> 8));
  if (!c.write(header) || !c.write(nameBytes)) return outcome;
  outcome.firstAnswer = c.readByte();
  // An empty optional also differs from 1, so a client that closed without answering ends the
  // transfer here too.
  if (outcome.firstAnswer != uint8_t{1}) return outcome;
  // 25000 bytes go out as 10000, 10000 and 5000. Empty content writes nothing, yet the final
  // answer is still read.
  for (size_t at = 0; at < content.size(); at += 10000)
    c.write(content.data() + at, std::min<size_t>(10000, content.size() - at));
  outcome.finalAnswer = c.readByte();
  return outcome;
}

std::optional<ReceivedFile> receiveFile(Connection& c, uint8_t firstAnswer, uint8_t finalAnswer) {
  ReceivedFile file;
  auto header = c.read(6);
  if (!header) return std::nullopt;
  file.size = le32(header->data());
  const size_t nameBytes = (*header)[4] | ((*header)[5] << 8);
  auto name = c.read(nameBytes);
  if (!name) return std::nullopt;
  file.name = fromUtf16BigEndian(*name);
  c.write(&firstAnswer, 1);
  // A refused file comes back with its name and announced size but no content.
  if (firstAnswer != 1) return file;
  auto content = c.read(file.size);
  if (!content) return std::nullopt;
  file.content = std::move(*content);
  c.write(&finalAnswer, 1);
  return file;
}

BlockOutcome sendBlock(Connection& c, const Bytes& block, std::optional<size_t> sendBytes) {
  BlockOutcome outcome;
  Bytes length;
  putLe32(length, static_cast<uint32_t>(block.size()));
  if (!c.write(length)) return outcome;
  outcome.acknowledgement = c.readByte();
  const size_t count = std::min(sendBytes.value_or(block.size()), block.size());
  c.write(block.data(), count);
  // With fewer bytes than announced, closing the write side lets the client see the end of the
  // data while its final answer can still be read.
  if (count < block.size()) c.shutdownWrite();
  outcome.finalAnswer = c.readByte();
  return outcome;
}

std::optional<Bytes> receiveBlock(Connection& c, uint8_t finalAnswer) {
  auto length = c.read(4);
  if (!length) return std::nullopt;
  const uint32_t size = le32(length->data());
  // The acknowledgement is the low byte of the size: 300 (0x12C) is answered with 44 (0x2C).
  const uint8_t acknowledgement = static_cast<uint8_t>(size);
  c.write(&acknowledgement, 1);
  auto block = c.read(size);
  if (!block) return std::nullopt;
  c.write(&finalAnswer, 1);
  return block;
}

}  // namespace peer
