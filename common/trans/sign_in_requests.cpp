// The tray client's requests that carry sign-in values: each value travels
// as a block of its cipher text under the server's RSA key, never in the
// clear.
#include <stdexcept>

#include "client/velmoraclient/rsa_helper.h"
#include "common/trans/chux_comm_class.h"

namespace trans {
namespace {

// The cipher text's bytes as they go on the wire (the helper packs them two
// to a wide unit, low byte first).
std::vector<uint8_t> cipherBlock(const CRsaHelper& rsa, const std::u16string& value,
                                 const std::vector<uint8_t>& serverKey, const char* failure) {
  // The value is encrypted whole in one helper call. Returning bytes rather than the packed text
  // gives both senders a block they can put into the request as it is.
  const std::u16string packed = rsa.rsaEncryptText(value, serverKey);
  // An empty result counts as failure here, and the text passed in becomes the logged reason.
  // Throwing lets the callers skip the remaining values and return before anything is sent.
  if (packed.empty()) throw std::runtime_error(failure);
  std::vector<uint8_t> bytes;
  bytes.reserve(packed.size() * 2);
  for (const char16_t unit : packed) {
    // The cast keeps the low 8 bits and the next line adds the high 8, so a unit of 0x1234 gives
    // 0x34, 0x12 whatever the byte order of the machine.
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

}  // namespace

int CHUXCommClass::sendPTAuthentication(uint8_t flag, const std::string& token, const std::u16string& userName,
                                        const std::u16string& domain, const std::u16string& password,
                                        const std::vector<uint8_t>& serverKey, std::u16string& text,
                                        uint16_t& result) {
  Request r{.method = "sendPTAuthentication",
            .command = 56,
            .version = 1,
            .writeFields =
                [&](CTransMessage& m) {
                  m.writeByte(flag);
                  m.writeString(token);
                },
            .readAnswer = [&](CTransMessage& m) {
              // Both fields are read before result is set, so an answer that ends before its text
              // throws and leaves result and text as the caller had them.
              const uint16_t answer = m.readShort();
              text = m.readWString();
              result = answer;
            }};
  try {
    const CRsaHelper rsa;
    // Each value has its own failure text, so the log line tells which of the three could not be
    // encrypted.
    auto user = cipherBlock(rsa, userName, serverKey, "sendPTAuthentication libtomcrypt encryption error (username)");
    auto realm = cipherBlock(rsa, domain, serverKey, "sendPTAuthentication libtomcrypt encryption error (domain)");
    auto secret = cipherBlock(rsa, password, serverKey, "sendPTAuthentication libtomcrypt encryption error (password)");
    // The order on the wire is user, password, domain, unlike the order of encryption above and
    // unlike sendPinCode, which puts the domain second.
    r.blocks = {std::move(user), std::move(secret), std::move(realm)};
  } catch (const std::exception& e) {
    logLine(log_, r.method, std::string(" ") + e.what());
    return kFailed;
  }
  // Reached only with three finished blocks. The lambdas in r hold references to this call's
  // parameters, so the request has to run before the function returns.
  return request(r, log_);
}

int CHUXCommClass::sendPinCode(const std::string& token, const std::string& jobReference,
                               const std::u16string& userName, const std::u16string& domain,
                               const std::u16string& pin, const std::vector<uint8_t>& serverKey, uint8_t flag,
                               uint8_t& answer, std::u16string& text) {
  Request r{.method = "sendPinCode",
            .command = 61,
            .version = 1,
            .writeFields =
                [&](CTransMessage& m) {
                  m.writeByte(flag);
                  m.writeString(token);
                  m.writeString(jobReference);
                },
            .readAnswer = [&](CTransMessage& m) {
              const uint8_t read = m.readByte();
              text = m.readWString();
              answer = read;
            }};
  try {
    const CRsaHelper rsa;
    constexpr char kFailure[] = "sendPinCode libtomcrypt encryption error";
    // A braced list is evaluated from left to right, so user, domain and pin are encrypted in the
    // order they are stored. They share one failure text, so the log does not tell them apart.
    r.blocks = {cipherBlock(rsa, userName, serverKey, kFailure), cipherBlock(rsa, domain, serverKey, kFailure),
                cipherBlock(rsa, pin, serverKey, kFailure)};
  } catch (const std::exception& e) {
    logLine(log_, r.method, std::string(" ") + e.what());
    return kFailed;
  }
  return request(r, log_);
}

}  // namespace trans
