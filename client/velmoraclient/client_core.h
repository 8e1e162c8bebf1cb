// The client core: what the tray client does besides showing its icon. It
// reads the machine's configuration, finds out who and where the user is,
// serves the session's tray pipe, keeps a session with every configured
// server (again after a resume, an address change, and after the user's
// Short ID was cleared), applies the user's printer defaults, watches the
// user's printer connections and does the end-of-session work (sign-out,
// the follow-print list, the printer backup).
//
// Started once on the GUI thread after the main frame exists; its threads
// run until the process ends, or until the core is destroyed (tests).
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "follow_print_list.h"
#include "common/scoped_handle.h"
#include "server_sessions.h"
#include "shared_state.h"
#include "tray_pipe_server.h"

namespace velmora::client {

// What the core reads once at start; read-only afterwards.
struct ClientCoreState {
  std::u16string productVersion, defaultServer;
  std::string defaultServerAddress;  // UTF-8
  uint16_t defaultServerPort = 0;
  bool monitorJobsUnc = false;
  std::u16string localeSetting, localeName;
  std::string uiLocaleName;  // UTF-8
  DWORD osMajor = 0, osMinor = 0;
  WORD servicePackMajor = 0, servicePackMinor = 0, processorArchitecture = 0;
  BYTE productType = 0;
  DWORD sessionId = 0, logonIdLow = 0, logonIdHigh = 0;
  std::u16string userName, userDomain, clientUniqueId;
  uint32_t screenWidth = 0, screenHeight = 0;

  // What command 27 tells the servers.
  trans::ClientSessionInfo sessionInfo() const;
};

// Nothing when ProductVersion, DefaultServer or the default server's
// address or port is missing.
std::optional<ClientCoreState> readClientCoreState(uint32_t screenWidth, uint32_t screenHeight);

// What the core needs of the rest of the program.
struct ClientCoreServices {
  TrayClientState* state = nullptr;
  ClientRedundancyList* followPrintList = nullptr;
  // The tray pipe's actions; the core fills in none of them.
  TrayPipeActions pipeActions;
  // From a worker: a box, and its answer once the user gave it.
  std::function<int(const std::u16string& text, const std::u16string& caption, unsigned type)> showMessage;
  // From any thread: the open box answers Cancel.
  std::function<void(MessageBoxId)> cancelMessageBox;
  // Ends the process (ExitProcess); tests record it instead.
  std::function<void(UINT exitCode)> exitProcess;
  // Told after each session pass whether every server has a session.
  std::function<void(bool succeeded)> sessionPassEnded;
};

class ClientCore {
 public:
  explicit ClientCore(ClientCoreServices services);
  // Stops the threads: tests make and drop cores; the program never does.
  ~ClientCore();
  ClientCore(const ClientCore&) = delete;
  ClientCore& operator=(const ClientCore&) = delete;

  // 1 when a required setting is missing (nothing started), else 0.
  int initClientCore(uint32_t screenWidth, uint32_t screenHeight);

  std::string getClientSessionToken() const;
  std::string getServerSessionToken(const std::u16string& server) const;
  // One session pass; a pass that re-creates (createAll false) then asks the
  // service to synchronise its follow-print list.
  bool createSessionWithRetries(bool createAll, bool settle);
  // The open message box answers Cancel.
  void notifyVisibleDialog();

  // The session ends: sign-out, the follow-print list, the printer backup;
  // done once, whatever asks first.
  void onEndOfSession();
  // Back from standby / the machine's addresses changed: sessions are made
  // again, when a client unique id is configured.
  void onResume();
  void onAddressChange();

  const ClientCoreState& state() const { return *state_; }
  bool started() const { return state_.has_value(); }
  // The sessions with the servers; null until the core has started.
  ServerSessions* sessions() { return sessions_.get(); }

 private:
  void startThread(std::function<void()> body);
  void threadTrayPipeListener();
  void threadCreateServerSessions();
  void monitorRequestGuestPrint();
  void watchShortId();
  void threadApplyPerUserDevmode();
  void threadStartPrinterMonitors();
  void threadMonitorAddressChange();
  void notifyServiceSessionCreated();
  void logout();
  // Sleeps; false as soon as the core is stopping.
  bool pause(DWORD milliseconds);
  void tellUser(const std::u16string& text, const std::u16string& caption, unsigned type);

  ClientCoreServices services_;
  std::optional<ClientCoreState> state_;
  SECURITY_ATTRIBUTES pipeSecurity_{};
  std::unique_ptr<ServerSessions> sessions_;
  std::unique_ptr<TrayPipeServer> pipe_;

  std::mutex stopMutex_;
  std::condition_variable stopChanged_;
  bool stopping_ = false;
  ScopedHandle watcherStop_;  // ends the printer watchers
  std::once_flag endOfSession_;

  std::mutex threadsMutex_;
  bool threadsClosed_ = false;  // no thread starts once the core stops
  std::vector<std::thread> threads_;
};

}  // namespace velmora::client
