// What the server's messages show, on the tray client's widgets: boxes
// through showMessage, balloons on the tray icon, web pages through the URL
// handler, and the billing and PIN dialogs, each on a thread of its own
// that waits for its dialog.
#pragma once

#include <functional>

#include "dialog_services.h"
#include "server_messages.h"
#include "worker_threads.h"

namespace velmora::client {

class IUrlOpener;

class TrayServerMessageDisplay : public IServerMessageDisplay {
 public:
  using Balloon = std::function<void(const std::u16string& caption, const std::u16string& text, unsigned icon)>;
  using Box = std::function<int(const std::u16string& text, const std::u16string& caption, unsigned type)>;

  // `box` shows a box and waits for its answer (the program's showMessage,
  // which notes every box it shows).
  TrayServerMessageDisplay(DialogServices services, IUrlOpener& urlOpener, Box box, Balloon balloon);
  // Waits for the dialog threads; the dispatcher's shutdown ends their
  // waits.
  ~TrayServerMessageDisplay() override;

  int showMessage(const std::u16string& text, const std::u16string& caption, unsigned type) override;
  void showBalloon(const std::u16string& caption, const std::u16string& text, unsigned icon) override;
  void openUrl(const QUrl& address) override;
  void startBillingDialog(const BillingRequest& request) override;
  void startPinDialog(const PinRequest& request) override;

 private:
  // Without a thread for the dialog the tray client cannot go on.
  void startThread(std::function<void()> work);

  const DialogServices services_;
  IUrlOpener& urlOpener_;
  const Box box_;
  const Balloon balloon_;
  WorkerThreads dialogs_;  // last: they end first
};

}  // namespace velmora::client
