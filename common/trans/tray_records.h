// What the tray client's requests carry: the session description it sends,
// the messages and billing records the server answers with, and the typed
// server texts that the client words in its own language (read here,
// formatted by the tray client through its message code table).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/trans/trans_message.h"

namespace trans {

// Payload of command 27, in wire order.
struct ClientSessionInfo {
  std::u16string userName{}, domain{};
  std::u16string localeSetting{};  // as configured ("auto")
  std::u16string localeName{};     // resolved
  uint32_t sessionId = 0, logonIdLow = 0, logonIdHigh = 0;
  std::string lastBootUpTime{};
  uint8_t kerberosHklmCheck = 1;
  uint32_t screenWidth = 0, screenHeight = 0;
  std::string uiLocaleName{}, productVersion{}, clientUniqueId{};  // UTF-8
};

struct ServerText;

// One argument of a server text: a wide or narrow text, a 16-bit number
// shown signed, a single, an unsigned 32-bit number, or a nested text.
// An argument of a tag the client does not know reads as the narrow "-".
using ServerTextArgument =
    std::variant<std::u16string, std::string, int16_t, float, uint32_t, std::shared_ptr<const ServerText>>;

inline constexpr int32_t kNoServerText = -1;
inline constexpr int32_t kLiteralServerText = -2;

struct ServerText {
  int32_t code = kNoServerText;  // a message code; -2: the literal; -1: no text
  std::u16string literal{};
  std::vector<ServerTextArgument> arguments{};  // for %1%, %2%, ...

  bool present() const { return code != kNoServerText; }
};

// One server message for this session.
struct ClientMessage {
  uint16_t kind = 0;
  uint32_t style = 0;
  std::u16string caption{}, text{};
  std::string reference{}, parameter{};
  uint8_t replyRequested = 0;
  uint8_t reservedFlag = 0;
  // From record version 2 on.
  ServerText captionText{}, bodyText{};
  uint32_t errorCode = 0;
};

// Reply of command 46.
struct JobBillingTexts {
  ServerText caption{};
  std::string unusedText{};
  ServerText code{};
  ServerText body{};
};

// Payload of command 47.
struct BillingCodeRequest {
  std::string token{};
  std::u16string code{};
  std::string jobReference{};
  std::u16string validity{};
};

// Reply of command 47.
struct BillingValidation {
  bool valid = false;
  ServerText message{};
  ServerText code{};
};

inline constexpr int16_t kBillingGroup = -1;
inline constexpr int16_t kBillingCodeUsable = 1;

// One entry of the reply of command 49.
struct BillingCodeEntry {
  std::u16string code{}, extraText1{};
  uint32_t id = 0;
  std::u16string name{}, extraText2{};
  int16_t status = 0;  // -1 a group, 1 usable, anything else not usable
};

inline constexpr uint8_t kBillingOn = 1;
inline constexpr uint8_t kBillingSilent = 255;

// Reply of command 50.
struct BillingInfo {
  uint8_t enabled = 0;  // 1 on, 255 nothing shown, else off
  std::u16string suggestedCode{};
  bool preselect = false;
};

// Readers; a field past the message's end throws "Reading outside scope".
ServerText readServerText(CTransMessage& message);
// Fields 9 to 11 only from version 2 on.
ClientMessage readClientMessage(CTransMessage& message, uint16_t version);
BillingCodeEntry readBillingCodeEntry(CTransMessage& message);

void writeClientSessionInfo(CTransMessage& message, const ClientSessionInfo& info);
// The payload of command 47 and the capacity hint it starts with.
size_t trayRequestStringsSize(const BillingCodeRequest& request);
void writeTrayRequestStrings(CTransMessage& message, const BillingCodeRequest& request);

// The display text: the template (the literal for code -2, else what
// `codeText` gives for the code) with its %N% places filled. Surplus
// arguments are ignored; a malformed template or too few arguments throw
// the formatter's error, and so does `codeText` for a code it does not know.
// Callers test present() first.
std::u16string formatServerText(const ServerText& text, const std::function<std::u16string(int32_t)>& codeText);

}  // namespace trans
