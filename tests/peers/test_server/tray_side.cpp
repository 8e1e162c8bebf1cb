/*
 * Builds the records a tray client reads and the handlers that answer its commands. A handler runs
 * after the function that made it has returned, so it captures its records and key by value and
 * hands results out through shared pointers. For user notices, the handlers of commands 1, 5 and
 * 30 share one object: the first two queue a record and prompt the client, and the third empties
 * the queue.
 */
#include "test_server/tray_side.h"

#include "test_server/server_side.h"

namespace peer {

// On the wire the argument count comes before the literal, the reverse of the parameter order. A
// caller that passes a count must append that many arguments next.
Fields& appendServerText(Fields& fields, int32_t code, std::u16string_view literal, uint32_t arguments) {
  return fields.i32(code).u32(arguments).wstr(literal);
}

Fields clientMessageRecord(const ClientMessageFields& m) {
  Fields f;
  f.u16(m.kind).u32(m.style).wstr(m.caption).wstr(m.text).str(m.reference).str(m.parameter);
  f.u8(m.replyRequested).u8(m.reservedFlag);
  appendServerText(f, m.captionCode, m.captionLiteral);
  appendServerText(f, m.bodyCode, m.bodyLiteral);
  return f.u32(m.errorCode);
}

Fields billingEntryRecord(const BillingEntryFields& e) {
  // The chain yields a reference to the temporary, which is copied into the result before the
  // temporary ends.
  return Fields().wstr(e.code).wstr(e.extraText1).u32(e.id).wstr(e.name).wstr(e.extraText2).u16(e.status);
}

Handler answerRecords(uint16_t command, uint32_t count, std::vector<Fields> records) {
  return [command, count, records](Exchange& e) {
    Fields first;
    // Only the width of the count differs: 2 goes out as 02 00 for command 30 and as 02 00 00 00
    // otherwise.
    if (command == 30) {
      first.u16(static_cast<uint16_t>(count));
    } else {
      first.u32(count);
    }
    if (!e.connection.writeBatch({first.message()})) return;
    for (const auto& record : records)
      if (!e.connection.writeBatch({record.message()})) return;
  };
}

Handler receiveBlocksThenAnswer(size_t count, std::optional<Fields> answer, std::shared_ptr<ReceivedBlocks> received,
                                uint8_t finalAnswer) {
  return [=](Exchange& e) {
    for (size_t i = 0; i < count; ++i) {
      auto block = receiveBlock(e.connection, finalAnswer);
      // A block that does not arrive ends the exchange without the answer; the blocks before it
      // stay recorded.
      if (!block) return;
      // Locked only once the block is here, so that all() never waits for the network.
      std::lock_guard lock(received->mutex);
      received->blocks.push_back(std::move(*block));
    }
    if (answer) e.connection.writeBatch({answer->message()});
  };
}

Handler answerEncryptionKey(const Bytes& key, std::shared_ptr<BlockOutcome> outcome) {
  return [key, outcome](Exchange& e) {
    if (!e.connection.writeBatch({Fields().str("RSA").u32(static_cast<uint32_t>(key.size())).message()})) return;
    const BlockOutcome done = sendBlock(e.connection, key);
    // Written without a lock: read it only after the request has been handled.
    if (outcome) *outcome = done;
  };
}

namespace {

// The balloons waiting for the user's next fetch.
class UserNotices {
 public:
  UserNotices(uint16_t clientPort, int32_t session) : clientPort_(clientPort), session_(session) {}

  void tell(std::u16string caption, std::u16string text) {
    {
      // The lock ends before the command is sent, because the fetch it prompts needs the same
      // mutex in answerFetch(). The record is queued first, so that this fetch finds it.
      std::lock_guard lock(mutex_);
      // The client acts only on messages that name a reference.
      pending_.push_back(clientMessageRecord({.kind = 2,
                                              .caption = std::move(caption),
                                              .text = std::move(text),
                                              .reference = "notice-" + std::to_string(++told_)}));
    }
    sendCommand(clientPort_, 26, 1, Fields().i32(session_));
  }
  void answerFetch(Exchange& e) {
    std::vector<Fields> records;
    {
      std::lock_guard lock(mutex_);
      // Taking the whole list hands each notice to one fetch only; with none waiting, the answer
      // is a count of 0.
      records.swap(pending_);
    }
    answerRecords(30, static_cast<uint32_t>(records.size()), records)(e);
  }

 private:
  const uint16_t clientPort_;
  const int32_t session_;
  std::mutex mutex_;
  std::vector<Fields> pending_;
  int told_ = 0;
};

}  // namespace

void installUserNotices(TestServer& server, uint16_t clientPort, int32_t session) {
  auto notices = std::make_shared<UserNotices>(clientPort, session);
  server.on(1, [notices, accept = acceptPrintRequests()](Exchange& e) {
    // The job's own exchange runs first, and the notice follows it.
    accept(e);
    notices->tell(u"Print job held", u"Your document waits for you: release it at any printer.");
  });
  server.on(5, [notices](Exchange&) { notices->tell(u"Print job printed", u"Your document has been printed."); });
  server.on(30, [notices](Exchange& e) { notices->answerFetch(e); });
}

void installTrayClientHandlers(TestServer& server, const std::string& token) {
  server.on(27, Script{.answers = {{Fields().str(token).message()}}});
  server.on(30, answerRecords(30, 0, {}));
  server.on(64, Script{.answers = {{Fields().u8(1).message()}}});
  server.on(50, Script{.answers = {{Fields().u8(0).wstr(u"").u8(0).message()}}});
}

}  // namespace peer
