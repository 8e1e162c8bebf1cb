// The tray client's handling of the server's messages and of client billing
// from the tray, on the application's widgets, core and sessions. Its parts
// are made on first use, when the core has its sessions, and stop before
// the application goes: stop() ends the boxes and dialogs still waited for
// and waits for the calls and dialog threads still running.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace velmora::client {

class CVelmoraClientApp;
class IUrlOpener;

class ServerMessageHandling {
 public:
  explicit ServerMessageHandling(IUrlOpener& urlOpener);
  ~ServerMessageHandling();
  ServerMessageHandling(const ServerMessageHandling&) = delete;
  ServerMessageHandling& operator=(const ServerMessageHandling&) = delete;

  // Before the application starts its core.
  void attach(CVelmoraClientApp& app);
  // From the tray pipe's thread.
  void processServerMessages(const std::string& token, const std::u16string& server);
  // From a worker: billing as the user asked for it, without a job.
  void runBillingDialogFromUser();
  // Before the application goes; later calls (the destructor's) do
  // nothing.
  void stop();

 private:
  struct Parts;
  // Null while the core has no sessions. Under a shared hold of lifetime_.
  Parts* parts();

  IUrlOpener& urlOpener_;
  CVelmoraClientApp* app_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::shared_mutex lifetime_;
  bool stopped_ = false;  // under lifetime_
  std::mutex partsMutex_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace velmora::client
