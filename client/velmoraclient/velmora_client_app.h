// CVelmoraClientApp: the tray client program. Its start chooses the
// user-interface language, then either runs the test mode that shows every
// message type and every error text in turn ("-showerrors"), or builds the
// hidden main frame with the tray icon, loads the follow-print texts and
// starts the client core. It is the one place that wires the parts
// together: the tray pipe's actions, the menu's commands, the balloons.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_core.h"
#include "gui_dispatcher.h"
#include "main_frame.h"
#include "message_boxes.h"
#include "tray_menu_commands.h"
#include "ui_language.h"
#include "url_opener.h"

namespace velmora::client {

// What the program hands the application: the desktop's seams and the
// work done by the parts that fetch and show the server's messages.
struct ClientAppSeams {
  ITrayHost* trayHost = nullptr;
  IUrlOpener* urlOpener = nullptr;
  // From the tray pipe's thread: the messages of a server for this user,
  // fetched with the client session token, handled before it returns.
  std::function<void(const std::string& token, const std::u16string& server)> processServerMessages;
  // From a worker: client billing as the user asked for it.
  std::function<void()> runBillingDialog;
  // Every box is answered at once with its default button ("-showerrors"
  // without a person, tests).
  bool answerBoxesAutomatically = false;
};

class CVelmoraClientApp {
 public:
  explicit CVelmoraClientApp(ClientAppSeams seams);
  ~CVelmoraClientApp();
  CVelmoraClientApp(const CVelmoraClientApp&) = delete;
  CVelmoraClientApp& operator=(const CVelmoraClientApp&) = delete;

  // On the GUI thread before its event loop: false ends the program. The
  // test mode runs on a worker and ends the event loop with 0 when done.
  bool InitInstance(const std::vector<std::u16string>& arguments);

  // From any thread: a balloon of the tray icon (icon type as the shell's).
  void showBalloon(const std::u16string& caption, const std::u16string& text, uint32_t iconType);
  // From a worker: a box through the tray client's message boxes.
  int showMessage(const std::u16string& text, const std::u16string& caption, unsigned type);
  // The menu's commands 48000-48010 (GUI thread).
  void OnTrayMenuCommand(int command);

  CMainFrame* mainFrame() { return mainFrame_.get(); }
  ClientCore* core() { return core_.get(); }
  TrayClientState* state() { return state_.get(); }
  GuiDispatcher& dispatcher() { return dispatcher_; }
  MessageBoxes& messages() { return *messages_; }

 private:
  void startNormally();
  void runTestMode();
  void showTrayIconByMode(DWORD trayIconMode);
  TrayPipeActions pipeActions();
  CMyAppTrayIcon::Actions trayIconActions();
  void openBox(const std::u16string& text, const std::u16string& caption, unsigned type,
               GuiDispatcher::Answer answer);
  void endEventLoop(int exitCode);

  ClientAppSeams seams_;
  CUiLanguage language_;
  GuiDispatcher dispatcher_;
  std::unique_ptr<TrayClientState> state_;
  std::unique_ptr<MessageBoxes> messages_;
  std::unique_ptr<CMainFrame> mainFrame_;
  std::unique_ptr<TrayMenuCommands> menuCommands_;
  std::unique_ptr<ClientCore> core_;
  std::thread testMode_;
};

// The boxes of the test mode, in the order shown: text and type.
struct TestModeMessage {
  std::u16string text;
  unsigned type;
};
std::vector<TestModeMessage> testModeMessages();

}  // namespace velmora::client
