// What the tray menu's entries do (the application's commands 48000-48010):
// client billing, sign out (command 57 to the default server), self service
// (command 31 SELFSERVICE to the active server with that server's session)
// and starting the printer search tool. Each command runs on a worker of its
// own, so that a slow server never freezes the desktop's status area; its
// boxes go through the tray client's message boxes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "tray_menu.h"

namespace velmora::client {

struct TrayMenuServices {
  std::string defaultServerAddress;
  uint16_t defaultServerPort = 0;
  std::function<std::string()> clientSessionToken;
  std::function<std::string(const std::u16string& server)> serverSessionToken;
  // Client billing as the user asked for it (no job).
  std::function<void()> runBillingDialog;
  // From the worker: shows a box and waits for it.
  std::function<int(const std::u16string& text, const std::u16string& caption, unsigned type)> showMessage;
  std::atomic<bool>* signedIn = nullptr;
};

// Starts VelmoraSearch.exe from the installation folder as a detached
// process; a failure is not reported.
void startSearchTool();

class TrayMenuCommands {
 public:
  TrayMenuCommands(const TrayMenuModel& model, TrayMenuServices services);
  // Waits for the commands still running.
  ~TrayMenuCommands();
  TrayMenuCommands(const TrayMenuCommands&) = delete;
  TrayMenuCommands& operator=(const TrayMenuCommands&) = delete;

  // From the GUI thread: runs the command on a worker.
  void onTrayMenuCommand(int command);
  // From the GUI thread: client billing on a worker (the icon's double click).
  void startBillingDialog();
  // The command's work on the calling thread.
  void run(int command);

 private:
  void startWorker(std::function<void()> work);
  void signOut();
  void openSelfService();
  void tellServerUnreachable();

  const TrayMenuModel& model_;
  const TrayMenuServices services_;
  std::mutex workersMutex_;
  std::list<std::thread> workers_;
};

}  // namespace velmora::client
