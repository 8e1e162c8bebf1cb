// The server's messages for this user: when a server has something new, the
// service says so on the tray pipe, and the tray client fetches that
// server's list (command 30) and acts on each message in turn: a box (with
// the answer sent back when the server wants it), a Short ID, a balloon, a
// web page, a billing or PIN dialog, or a sign-in by Kerberos or by user
// name and password.
//
// Boxes, credential prompts and every request run on the calling thread,
// one after the other; billing and PIN dialogs go to threads of their own
// and may still be open when the call returns.
#pragma once

#include <QUrl>

#include <cstdint>
#include <string>

#include "billing_request.h"
#include "common/trans/tray_records.h"
#include "pin_request.h"

namespace trans {
class CHUXCommClass;
}

namespace velmora::client {

class ServerSessions;
struct TrayClientState;

enum ClientMessageKind : uint16_t {
  CLIENT_MESSAGE_KERBEROS = 0,
  CLIENT_MESSAGE_BOX = 1,
  CLIENT_MESSAGE_BALLOON = 2,
  CLIENT_MESSAGE_URL = 3,
  CLIENT_MESSAGE_BILLING = 4,
  CLIENT_MESSAGE_PLAIN_LOGIN = 5,
  CLIENT_MESSAGE_PIN = 6,
  CLIENT_MESSAGE_SHORT_ID = 7,
};

// What the messages show, given by the program (the widgets and the tray
// icon). Called on the processing thread.
class IServerMessageDisplay {
 public:
  virtual ~IServerMessageDisplay() = default;
  // Shows a box and waits for its answer (message_boxes.h).
  virtual int showMessage(const std::u16string& text, const std::u16string& caption, unsigned type) = 0;
  // `icon`: 1 information, 2 warning, 3 error, anything else none.
  virtual void showBalloon(const std::u16string& caption, const std::u16string& text, unsigned icon) = 0;
  // An absolute http or https address; nothing else comes here.
  virtual void openUrl(const QUrl& address) = 0;
  // Each starts its dialog on a thread of its own and returns at once.
  virtual void startBillingDialog(const BillingRequest& request) = 0;
  virtual void startPinDialog(const PinRequest& request) = 0;
};

// The answer a box of this type gives when nobody saw it: Ignore for
// Abort/Retry/Ignore, No for Yes/No, else Cancel.
int defaultReplyForType(uint32_t style);

// The PIN rule of a PIN message's parameter ("n4/6": digits only, 4 to 6).
struct PinRule {
  bool digitsOnly = false;
  int32_t minLength = 0;
  int32_t maxLength = 0;
};
PinRule parsePinRule(const std::string& parameter);

// A server text in the user's language: `fallback` for an absent text or a
// code without a text of its own, a fixed notice for a text that cannot be
// worded.
std::u16string displayServerText(const trans::ServerText& text, const std::u16string& fallback);

// A message's caption and body in the user's language.
std::u16string messageCaption(const trans::ClientMessage& message);
std::u16string messageBody(const trans::ClientMessage& message);

class ServerMessageProcessor {
 public:
  struct OsVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
  };

  ServerMessageProcessor(ServerSessions& sessions, TrayClientState& state, IServerMessageDisplay& display,
                         OsVersion osVersion);

  // Fetches the named server's messages and handles each. `token` is the
  // client session token as it was when the service's notice arrived: a
  // box fetched for a session that was made anew meanwhile is not shown.
  void processServerMessages(const std::string& token, const std::u16string& serverName);

 private:
  void handle(trans::CHUXCommClass& server, const std::string& token, const trans::ClientMessage& message);
  void showBox(trans::CHUXCommClass& server, const std::string& token, const trans::ClientMessage& message,
               const std::u16string& caption, const std::u16string& body);
  void openWebPage(const std::u16string& address);
  void startPinDialog(const trans::ClientMessage& message, const std::u16string& caption,
                      const std::u16string& body);

  ServerSessions& sessions_;
  TrayClientState& state_;
  IServerMessageDisplay& display_;
  const OsVersion osVersion_;
};

}  // namespace velmora::client
