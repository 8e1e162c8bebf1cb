// The tray client's requests: sessions, messages, answers, billing, sign-in
// and log-out.
#include "common/trans/chux_comm_class.h"
#include "common/trans/record_batches.h"

namespace trans {
namespace {

// A record version 2 answers command 30 version 2.
constexpr uint16_t kClientMessagesVersion = 2;

}  // namespace

// Hands request() the command with callbacks that write the payload and read the answer. They
// capture parameters by reference, so they hold only while this call lasts. The token changes only
// in a callback: it takes the answer's string, or is emptied on a failed connection so that one
// from an earlier call does not linger.
int CHUXCommClass::createClientSession(const ClientSessionInfo& info, std::string& token) {
  return request({.method = "createClientSession",
                  .command = 27,
                  .version = 2,
                  .writeFields = [&](CTransMessage& m) { writeClientSessionInfo(m, info); },
                  .readAnswer = [&](CTransMessage& m) { token = m.readString(); },
                  .onConnectFailed = [&] { token.clear(); }});
}

// The outcome goes to result and the list is returned. Records are appended one by one, so after a
// failure partway the list can hold those read before it; an empty list alone does not tell a
// failure from having no messages.
std::vector<ClientMessage> CHUXCommClass::getClientMessages(const std::string& token, int& result) {
  std::vector<ClientMessage> messages;
  result = request({.method = "getClientMessages",
                    .command = 30,
                    .version = kClientMessagesVersion,
                    .writeFields = [&](CTransMessage& m) { m.writeString(token); },
                    .readAnswerOn = [&](CTransMessage& m, CTrans& transport) {
                      return readRecords(transport, m.readShort(), [&](CTransMessage& record) {
                        // The same constant goes out as the request's version and decides how the
                        // records are read, so the two cannot drift apart.
                        messages.push_back(readClientMessage(record, kClientMessagesVersion));
                      });
                    }});
  return messages;
}

// The fields go out in the reverse of the parameter order: value, command word, token.
int CHUXCommClass::sendClientCommand(const std::string& token, const std::string& commandWord, uint32_t value) {
  return request({.method = "sendClientCommand", .command = 31, .version = 1, .writeFields = [&](CTransMessage& m) {
                    m.writeInt(value);
                    m.writeString(commandWord);
                    m.writeString(token);
                  }});
}

// Returns 1 without calling request() when the token is empty, and gives request() the same 1 as
// its result for a failed connection, so the number does not tell a caller which of the two
// happened.
int CHUXCommClass::sendKerberosAuthentication(const std::string& token, const std::vector<uint8_t>& requestBytes,
                                              uint8_t status) {
  constexpr int kNotSent = 1;
  if (token.empty()) return kNotSent;
  Request r{.method = "sendKerberosAuthentication",
            .command = 36,
            .version = 1,
            .writeFields =
                [&](CTransMessage& m) {
                  m.writeString(token);
                  m.writeByte(status);
                },
            .connectFailedResult = kNotSent};
  // Empty bytes add no block, rather than a block of zero length.
  if (!requestBytes.empty()) r.blocks.push_back(requestBytes);
  return request(r);
}

// Command and version come from the caller, but the answer is read in one fixed layout, so only
// commands that answer with these four fields fit.
int CHUXCommClass::queryServerTexts(const std::string& token, JobBillingTexts& texts, uint16_t command,
                                    uint16_t version) {
  return request({.method = "queryServerTexts",
                  .command = command,
                  .version = version,
                  .writeFields = [&](CTransMessage& m) { m.writeString(token); },
                  .readAnswer = [&](CTransMessage& m) {
                    // Read into a local first: if a later field runs past the end and throws,
                    // texts keeps its old content instead of a mix of old and new.
                    JobBillingTexts read;
                    read.caption = readServerText(m);
                    read.unusedText = m.readString();
                    read.code = readServerText(m);
                    read.body = readServerText(m);
                    texts = std::move(read);
                  }});
}

int CHUXCommClass::validateBillingCode(const BillingCodeRequest& billing, BillingValidation& validation) {
  return request({.method = "validateBillingCode",
                  .command = 47,
                  .version = 2,
                  .writeFields = [&](CTransMessage& m) { writeTrayRequestStrings(m, billing); },
                  .readAnswer = [&](CTransMessage& m) {
                    // Filled apart, as in queryServerTexts(), so that validation changes only once
                    // its three fields have been read.
                    BillingValidation read;
                    read.valid = m.readByte() != 0;
                    read.message = readServerText(m);
                    read.code = readServerText(m);
                    validation = std::move(read);
                  }});
}

int CHUXCommClass::setBillingCode(const std::string& token, const std::string& jobReference, uint8_t commit) {
  return request({.method = "setBillingCode", .command = 48, .version = 1, .writeFields = [&](CTransMessage& m) {
                    m.writeString(token);
                    m.writeString(jobReference);
                    m.writeByte(commit);
                  }});
}

// Entries are appended to what the vector already holds; a caller that wants only this answer's
// entries empties it first.
int CHUXCommClass::getBillingCodes(const std::string& token, uint8_t mode, const std::u16string& filter,
                                   uint32_t parent, std::vector<BillingCodeEntry>& entries) {
  return request({.method = "getBillingCodes",
                  .command = 49,
                  .version = 1,
                  .writeFields =
                      [&](CTransMessage& m) {
                        m.writeString(token);
                        m.writeByte(mode);
                        m.writeWString(filter);
                        m.writeInt(parent);
                      },
                  .readAnswerOn = [&](CTransMessage& m, CTrans& transport) {
                    // The record count is 32 bits wide here, while getClientMessages() reads a
                    // 16-bit one.
                    return readRecords(transport, m.readInt(), [&](CTransMessage& record) {
                      entries.push_back(readBillingCodeEntry(record));
                    });
                  }});
}

int CHUXCommClass::getBillingInfo(const std::string& token, BillingInfo& info) {
  return request({.method = "getBillingInfo",
                  .command = 50,
                  .version = 1,
                  .writeFields = [&](CTransMessage& m) { m.writeString(token); },
                  .readAnswer = [&](CTransMessage& m) {
                    BillingInfo read;
                    read.enabled = m.readByte();
                    read.suggestedCode = m.readWString();
                    read.preselect = m.readByte() != 0;
                    info = std::move(read);
                  }});
}

// The answer flag is written only when the reply's byte is read, so without one it keeps the value
// the caller gave it.
int CHUXCommClass::sendLogout(const std::string& token, bool& answer) {
  return request({.method = "sendLogout",
                  .command = 57,
                  .version = 1,
                  .writeFields = [&](CTransMessage& m) { m.writeString(token); },
                  .readAnswer = [&](CTransMessage& m) { answer = m.readByte() != 0; }});
}

int CHUXCommClass::getEncryptionKey(std::vector<uint8_t>& key) {
  return request({.method = "getEncryptionKey",
                  .command = 58,
                  .version = 1,
                  .headerOnly = true,
                  .readAnswerOn = [&](CTransMessage& m, CTrans& transport) {
                    // Reading them still has an effect: an answer too short to hold both throws
                    // here, before the block is received.
                    m.readString();  // neither is used
                    m.readInt();
                    // The block comes through the transport, not out of this message. It is
                    // received into a local so that key is replaced only on success.
                    std::vector<uint8_t> block;
                    if (!transport.receiveBlock(block)) return static_cast<int>(kFailed);
                    key = std::move(block);
                    return static_cast<int>(kDone);
                  }});
}

int CHUXCommClass::checkSession(const std::string& token) {
  constexpr int kUnknown = 1;
  bool known = false;
  const int result = request({.method = "checkSession",
                              .command = 64,
                              .version = 1,
                              .writeFields = [&](CTransMessage& m) { m.writeString(token); },
                              .readAnswer = [&](CTransMessage& m) { known = m.readByte() != 0; },
                              .missingAnswerResult = kUnknown});
  // A finished call whose answer byte was 0 becomes 1, while other results pass unchanged. The
  // flag starts false, so a call that ends as done without that byte being read counts as unknown
  // too.
  return result == kDone && !known ? kUnknown : result;
}

}  // namespace trans
