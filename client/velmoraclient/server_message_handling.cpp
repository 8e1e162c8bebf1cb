/*
 * Joins the message processor and the billing dialog to the application and controls when they may
 * run. Entry points hold lifetime_ shared for their whole call and get the lazily made parts from
 * parts(). stop() first shuts the dispatcher down, then takes lifetime_ exclusively, which waits
 * for those calls, and only then destroys the parts.
 */
#include "server_message_handling.h"

#include "billing_runner.h"
#include "server_message_display.h"
#include "server_messages.h"
#include "velmora_client_app.h"

namespace velmora::client {

struct ServerMessageHandling::Parts {
  Parts(CVelmoraClientApp& app, IUrlOpener& urlOpener)
      : services{app.dispatcher(), app.messages(), *app.state(), *app.core()->sessions(),
                 app.core()->state().defaultServer},
        display(
            services, urlOpener,
            [&app](const std::u16string& text, const std::u16string& caption, unsigned type) {
              return app.showMessage(text, caption, type);
            },
            [&app](const std::u16string& caption, const std::u16string& text, unsigned icon) {
              app.showBalloon(caption, text, icon);
            }),
        processor(*app.core()->sessions(), *app.state(), display,
                  {app.core()->state().osMajor, app.core()->state().osMinor}) {}

  // Declaration order matters: display is built from services, and processor from display.
  // Destruction runs backwards, so the processor goes before the display it uses.
  const DialogServices services;
  TrayServerMessageDisplay display;
  ServerMessageProcessor processor;
};

ServerMessageHandling::ServerMessageHandling(IUrlOpener& urlOpener) : urlOpener_(urlOpener) {}

ServerMessageHandling::~ServerMessageHandling() { stop(); }

// Written without a lock, so it must happen before another thread can call in.
void ServerMessageHandling::attach(CVelmoraClientApp& app) { app_ = &app; }

ServerMessageHandling::Parts* ServerMessageHandling::parts() {
  // Callers share lifetime_, so two may arrive here together; this lock lets only one of them make
  // the parts.
  std::lock_guard lock(partsMutex_);
  if (!parts_ && app_ && app_->core() && app_->core()->sessions() && app_->state())
    parts_ = std::make_unique<Parts>(*app_, urlOpener_);
  return parts_.get();
}

void ServerMessageHandling::processServerMessages(const std::string& token, const std::u16string& server) {
  std::shared_lock running(lifetime_);
  if (stopped_) return;
  if (Parts* made = parts()) made->processor.processServerMessages(token, server);
}

void ServerMessageHandling::runBillingDialogFromUser() {
  std::shared_lock running(lifetime_);
  if (stopped_) return;
  if (Parts* made = parts()) runBillingDialog(made->services, true, u"", u"", "");
}

void ServerMessageHandling::stop() {
  if (stopping_.exchange(true)) return;  // the application may be gone by a second call
  // Whatever still waits for a widget gets its cancelled answer first, so
  // that the calls and dialog threads below can end.
  if (app_) app_->dispatcher().shutdown();
  std::unique_lock ending(lifetime_);
  stopped_ = true;
  std::lock_guard lock(partsMutex_);
  // Destroying the display waits for its dialog threads, which is why the dispatcher was shut down
  // earlier.
  parts_.reset();
  app_ = nullptr;
}

}  // namespace velmora::client
