/*
 * Carries display requests to the tray client's widgets. Boxes and balloons run in the callbacks
 * on the calling thread, and addresses go through openVettedUrl. Billing and PIN dialogs run on
 * threads held by dialogs_, which use this object's services_ and so must end before it does.
 */
#include "server_message_display.h"

#include <windows.h>

#include <system_error>

#include "billing_runner.h"
#include "pin_dialog.h"
#include "url_opener.h"

namespace velmora::client {

TrayServerMessageDisplay::TrayServerMessageDisplay(DialogServices services, IUrlOpener& urlOpener, Box box,
                                                   Balloon balloon)
    : services_(std::move(services)), urlOpener_(urlOpener), box_(std::move(box)), balloon_(std::move(balloon)) {}

TrayServerMessageDisplay::~TrayServerMessageDisplay() = default;

int TrayServerMessageDisplay::showMessage(const std::u16string& text, const std::u16string& caption,
                                          unsigned type) {
  return box_(text, caption, type);
}

void TrayServerMessageDisplay::showBalloon(const std::u16string& caption, const std::u16string& text,
                                           unsigned icon) {
  balloon_(caption, text, icon);
}

void TrayServerMessageDisplay::openUrl(const QUrl& address) { openVettedUrl(urlOpener_, address); }

void TrayServerMessageDisplay::startBillingDialog(const BillingRequest& request) {
  // The request is captured by value because the caller's object may be gone before the thread
  // reads it.
  startThread([this, request] { runBillingDialog(services_, false, request.caption, request.body, request.reference); });
}

void TrayServerMessageDisplay::startPinDialog(const PinRequest& request) {
  startThread([this, request] { runPinDialog(services_, request); });
}

void TrayServerMessageDisplay::startThread(std::function<void()> work) {
  try {
    dialogs_.start(std::move(work));
  } catch (const std::system_error&) {
    // A failed thread start ends the whole process with code 1; destructors on this stack do not
    // run.
    ExitProcess(1);
  }
}

}  // namespace velmora::client
