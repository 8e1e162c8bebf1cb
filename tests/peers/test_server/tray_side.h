// The server's side of the tray client's requests (commands 27 to 64): the
// records it answers with, in wire order, and the exchanges that go on
// after the first batch (records in batches of their own, blocks either
// way). The plain one-batch answers are scripted with Script.
#pragma once

#include <memory>
#include <mutex>

#include "test_server/test_server.h"

namespace peer {

// A server text: code, the argument count, the literal, then each argument
// as the tags of its fields give it (appended by the caller).
Fields& appendServerText(Fields& fields, int32_t code, std::u16string_view literal = u"", uint32_t arguments = 0);
inline Fields& appendNoText(Fields& fields) { return appendServerText(fields, -1); }

struct ClientMessageFields {
  uint16_t kind = 1;
  uint32_t style = 0;
  std::u16string caption{}, text{};
  std::string reference{}, parameter{};
  uint8_t replyRequested = 0, reservedFlag = 0;
  int32_t captionCode = -1, bodyCode = -1;  // texts without arguments
  std::u16string captionLiteral{}, bodyLiteral{};
  uint32_t errorCode = 0;
};
Fields clientMessageRecord(const ClientMessageFields& message);

struct BillingEntryFields {
  std::u16string code{}, extraText1{};
  uint32_t id = 0;
  std::u16string name{}, extraText2{};
  uint16_t status = 1;
};
Fields billingEntryRecord(const BillingEntryFields& entry);

// Commands 30 and 49: the count (u16 for 30, u32 for 49), then one batch
// per record; `count` may announce more records than are sent.
Handler answerRecords(uint16_t command, uint32_t count, std::vector<Fields> records);

// What a handler received in blocks, in order.
struct ReceivedBlocks {
  std::mutex mutex;
  std::vector<Bytes> blocks;
  std::vector<Bytes> all() {
    std::lock_guard lock(mutex);
    return blocks;
  }
};
// Commands 36, 56 and 61: receives `count` blocks (answering each with
// finalAnswer), then sends the answer when one is given.
Handler receiveBlocksThenAnswer(size_t count, std::optional<Fields> answer, std::shared_ptr<ReceivedBlocks> received,
                                uint8_t finalAnswer = 1);
// Command 58: {S text, u32}, then the key as a block.
Handler answerEncryptionKey(const Bytes& key, std::shared_ptr<BlockOutcome> outcome = nullptr);

// A session for every tray client: a token for 27, no messages for 30, the
// session still known for 64, billing off for 50.
void installTrayClientHandlers(TestServer& server, const std::string& token = "token-1");

// The demo's server tells the user of `session` of their jobs: when a job is
// held (command 1) and when it was printed (command 5) it asks the client
// on `clientPort` to have the user's tray client fetch its messages
// (command 26), and answers the fetch (command 30) with a balloon for each.
void installUserNotices(TestServer& server, uint16_t clientPort, int32_t session);

}  // namespace peer
