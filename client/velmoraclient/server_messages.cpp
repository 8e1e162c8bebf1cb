/*
 * Fetches one server's message list and acts on its entries in order. handle() words caption and
 * body once, then picks the action by kind: a box, a balloon, a web page, a dialog or a sign-in.
 * Boxes block the loop until answered, so later messages wait behind them. One comm object serves
 * both the fetch and the replies, while the notice's token decides whether a box still belongs to
 * the current session.
 */
#include "server_messages.h"

#include <QtDebug>

#include <cstdlib>

#include "common/config_store.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"
#include "kerberos_signin.h"
#include "message_codes.h"
#include "plain_signin.h"
#include "resource_ids.h"
#include "resource_strings.h"
#include "server_sessions.h"
#include "shared_state.h"
#include "url_opener.h"

namespace velmora::client {
namespace {

constexpr char16_t kClientKey[] = u"Software\\Velmora\\VelmoraClient";
constexpr char16_t kShortIdValue[] = u"ShortID";
constexpr char16_t kUnreadableText[] = u"Failed to parse(read) message from server";
constexpr char16_t kArgumentPlace[] = u"%1%";
// Balloon icons: 1 information, 2 warning, 3 error; any other style none.
constexpr uint32_t kErrorBalloon = 3;

// The server's error code as the body's last line.
std::u16string withErrorCode(std::u16string body, uint32_t errorCode) {
  // Code 0 means no error and adds no line. With code 5 and a resource text of "Error %1%", the
  // body would end in "Error 5".
  if (errorCode == 0) return body;
  body += u"\n" + loadResourceString(ids::kStringErrorCode);
  replaceAllInPlace(body, kArgumentPlace, utf8ToWide(std::to_string(errorCode)));
  return body;
}

// A decimal number as far as it goes, as atoi reads it: blanks, a sign,
// digits; 0 when there are none.
int32_t leadingNumber(const std::string& text) { return static_cast<int32_t>(std::atoi(text.c_str())); }

}  // namespace

std::u16string displayServerText(const trans::ServerText& text, const std::u16string& fallback) {
  if (!text.present()) return fallback;
  try {
    return formatServerText(text);
  } catch (const i18n::noLocalLanguageResourceFoundException&) {
    // Only the local wording is absent here, so the caller's plain text still serves; other
    // formatting failures give the fixed notice.
    return fallback;
  } catch (const std::exception&) {
    return kUnreadableText;
  }
}

int defaultReplyForType(uint32_t style) {
  switch (style) {
    case MB_ABORTRETRYIGNORE:
      return IDIGNORE;
    case MB_YESNO:
      return IDNO;
    default:
      return IDCANCEL;
  }
}

// Traced for "n4/6": the n sets digitsOnly and is removed, the slash in "4/6" is found at index 1,
// "6" gives the maximum and "4" the minimum. Without a leading n or a, nothing is removed and
// digitsOnly stays false.
PinRule parsePinRule(const std::string& parameter) {
  PinRule rule;
  std::string rest = parameter;
  if (!rest.empty() && (rest[0] == 'n' || rest[0] == 'a')) {
    rule.digitsOnly = rest[0] == 'n';
    rest.erase(0, 1);
  }
  const size_t slash = rest.rfind('/');
  // Without a slash both lengths stay 0, but a digitsOnly already set is kept.
  if (slash == std::string::npos) return rule;
  rule.maxLength = leadingNumber(rest.substr(slash + 1));
  // The whole rest can be passed because the number reading stops at the slash: "4/6" reads as 4.
  rule.minLength = leadingNumber(rest);
  return rule;
}

std::u16string messageCaption(const trans::ClientMessage& message) {
  return displayServerText(message.captionText, message.caption);
}

std::u16string messageBody(const trans::ClientMessage& message) { return displayServerText(message.bodyText, message.text); }

ServerMessageProcessor::ServerMessageProcessor(ServerSessions& sessions, TrayClientState& state,
                                               IServerMessageDisplay& display, OsVersion osVersion)
    : sessions_(sessions), state_(state), display_(display), osVersion_(osVersion) {}

void ServerMessageProcessor::processServerMessages(const std::string& token, const std::u16string& serverName) {
  trans::CHUXCommClass server(wideToUtf8(getServerIp(serverName)), static_cast<uint16_t>(getServerPort(serverName)));
  // A list cut short is handled as far as it came.
  int result = trans::kDone;
  const auto messages = server.getClientMessages(sessions_.serverSessionToken(serverName), result);
  for (const trans::ClientMessage& message : messages) {
    // Replies and dialog requests name their message by its reference, so an entry without one is
    // passed over and the loop goes on.
    if (message.reference.empty()) continue;
    handle(server, token, message);
  }
}

void ServerMessageProcessor::handle(trans::CHUXCommClass& server, const std::string& token,
                                    const trans::ClientMessage& message) {
  // Worded before the switch, so the kinds below share the same localised texts.
  const std::u16string caption = messageCaption(message);
  const std::u16string body = messageBody(message);
  SignInContext signIn{server, sessions_, display_, state_, osVersion_.major, osVersion_.minor};
  switch (message.kind) {
    case CLIENT_MESSAGE_KERBEROS:
      return signInWithKerberos(signIn, message, caption, body);
    case CLIENT_MESSAGE_BOX:
    case CLIENT_MESSAGE_SHORT_ID:
      // The error code is added only for boxes and balloons. Other kinds get the bare body, which
      // for a URL message is the address itself and would be spoiled by an extra line.
      return showBox(server, token, message, caption, withErrorCode(body, message.errorCode));
    case CLIENT_MESSAGE_BALLOON:
      // Styles 0 to 3 pass through as the icon; a style of 7, for example, becomes 0 and shows
      // none.
      return display_.showBalloon(caption, withErrorCode(body, message.errorCode),
                                  message.style <= kErrorBalloon ? message.style : 0);
    case CLIENT_MESSAGE_URL:
      return openWebPage(body);
    case CLIENT_MESSAGE_BILLING:
      return display_.startBillingDialog({message.reference, caption, body});
    case CLIENT_MESSAGE_PLAIN_LOGIN:
      return signInWithPassword(signIn, caption, body);
    case CLIENT_MESSAGE_PIN:
      return startPinDialog(message, caption, body);
    default:
      return;  // a kind this client does not know
  }
}

void ServerMessageProcessor::showBox(trans::CHUXCommClass& server, const std::string& token,
                                     const trans::ClientMessage& message, const std::u16string& caption,
                                     const std::u16string& body) {
  // A session made anew after the notice came: the box was meant for a
  // session that is gone, so it is not shown, and a wanted answer is the
  // one nobody gave.
  if (token != sessions_.clientSessionToken()) {
    // The reply carries the notice's token, not the current one, because it answers a message of
    // that earlier session.
    if (message.replyRequested) server.sendClientCommand(token, message.reference, defaultReplyForType(message.style));
    return;
  }
  // Stored before the box opens: the Short ID watcher closes the box when
  // another program empties it.
  if (message.kind == CLIENT_MESSAGE_SHORT_ID) regSetStringUtf8(HKEY_CURRENT_USER, kClientKey, kShortIdValue, message.parameter);
  // Blocks until the box is answered, so the session may change meanwhile; the reply below still
  // uses the token the message came with.
  const int answer = display_.showMessage(body, caption, message.style);
  if (!message.replyRequested) return;
  if (server.sendClientCommand(token, message.reference, static_cast<uint32_t>(answer)) != trans::kDone)
    display_.showMessage(loadResourceString(ids::kStringReplyNotSent), loadResourceString(ids::kStringProductName),
                         MB_ICONWARNING);
}

void ServerMessageProcessor::openWebPage(const std::u16string& address) {
  // Strict parsing makes a malformed address an invalid QUrl, where Qt's tolerant mode would try
  // to repair it.
  const QUrl url(QString::fromUtf16(address.data(), static_cast<qsizetype>(address.size())), QUrl::StrictMode);
  // The check stands before the display call because IServerMessageDisplay promises openUrl
  // nothing but absolute http and https addresses.
  if (!isOpenableUrl(url)) {
    qWarning().noquote() << "refused to open the server's address" << url.toString()
                         << "(only http and https addresses are opened)";
    return;
  }
  display_.openUrl(url);
}

void ServerMessageProcessor::startPinDialog(const trans::ClientMessage& message, const std::u16string& caption,
                                            const std::u16string& body) {
  const PinRule rule = parsePinRule(message.parameter);
  // The designated fields must keep the order in which PinRequest declares them, or the
  // initializer does not compile.
  display_.startPinDialog({.minLength = rule.minLength,
                           .maxLength = rule.maxLength,
                           .reference = message.reference,
                           .style = message.style,
                           .caption = caption,
                           .text = body,
                           .digitsOnly = rule.digitsOnly});
}

}  // namespace velmora::client
