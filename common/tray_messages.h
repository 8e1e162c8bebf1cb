// The messages of the tray client's pipe, one per connection: a type byte and
// the type's fields, nothing after them. The service and the port monitors
// write them; the tray client reads them and answers the one type that asks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/follow_print_printer.h"

enum TrayRequestType : uint8_t {
  TRAY_REQUEST_SERVER_MESSAGES = 0,
  TRAY_REQUEST_SERVER_UNREACHABLE = 1,
  TRAY_REQUEST_NO_SERVER_REPLY = 2,
  TRAY_REQUEST_NO_SERVICE_CONTACT = 3,
  TRAY_REQUEST_FOLLOW_PRINT_CHOICE = 6,
  TRAY_REQUEST_JOB_SENT_BALLOON = 7,
  TRAY_REQUEST_JOB_NOT_SENT_BALLOON = 8,
  TRAY_REQUEST_FOLLOW_PRINT_ENTRY = 9,
  TRAY_REQUEST_NO_SPOOL_PATH = 10,
  TRAY_REQUEST_CLIENT_ADDRESS = 11,
};

// The type byte of the tray client's only reply.
inline constexpr uint8_t TRAY_REPLY_TEXT = 18;

// The pipe of a session's tray client: the fixed name, then the session id
// in decimal.
std::u16string trayPipeName(uint32_t sessionId);

using TrayMessage = std::vector<uint8_t>;

// A type with no fields (1, 2, 3, 10, 11), or type 0 with an optional
// server name (left out entirely when empty).
TrayMessage encodeTrayRequest(TrayRequestType type, const std::u16string& text = u"");
TrayMessage encodeTrayFollowPrintChoice(const std::u16string& queueUuid, const std::string& serverJobUuid,
                                        const std::u16string& document);
// Types 7 and 8.
TrayMessage encodeTrayJobBalloon(TrayRequestType type, const std::u16string& document,
                                 const std::u16string& printerName);
// Type 9: the record's fields in wire order; its session only picks the pipe.
TrayMessage encodeTrayFollowPrintEntry(const FollowPrintPrinter& printer);

// The reply: u8 18, u32 byte length (2 x units + 2), the text and its NUL.
std::vector<uint8_t> encodeTrayReplyText(const std::u16string& text);
// The text of a reply; nothing when it is not a well-formed reply.
std::optional<std::u16string> decodeTrayReplyText(const uint8_t* data, size_t size);

// What the tray client reads of a message. Fields a type does not carry stay
// empty; nothing when the message is cut or longer than its fields.
struct TrayRequest {
  TrayRequestType type = TRAY_REQUEST_SERVER_MESSAGES;
  std::u16string text;            // type 0: server; 6: queue UUID
  std::string serverJobUuid;      // type 6
  std::u16string document;        // types 6, 7, 8
  std::u16string printerName;     // types 7, 8
  FollowPrintPrinter printer;     // type 9 (without session and extra texts)
};
std::optional<TrayRequest> decodeTrayRequest(const uint8_t* data, size_t size);
