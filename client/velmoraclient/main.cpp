// velmoraclient: the tray client, one per user session.
//   velmoraclient               the tray icon and the client core
//   velmoraclient -showerrors   shows every message type and error text in turn
// With VELMORACLIENT_AUTO_ANSWER=1 in the environment every box answers
// itself with its default button (the test mode without a person).
#include <windows.h>

#include <QApplication>
#include <QScopeGuard>
#include <QtDebug>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/string_helpers.h"
#include "qt_tray_host.h"
#include "server_message_handling.h"
#include "session_events.h"
#include "url_opener.h"
#include "velmora_client_app.h"

namespace {

// The application once its start has settled. The console handler is set
// before the start, since the start's own threads already talk to the
// servers: a session that ends meanwhile waits for the start to settle and
// still gets its end-of-session work (the sign-out among it).
class RunningApp {
 public:
  void settle(velmora::client::CVelmoraClientApp* app) {
    {
      std::lock_guard lock(mutex_);
      app_ = app;
      settled_ = true;
    }
    settledChanged_.notify_all();
  }

  void endSession() {
    std::unique_lock lock(mutex_);
    // Windows gives a closing console's handlers some seconds, not more.
    settledChanged_.wait_for(lock, std::chrono::seconds(5), [this] { return settled_; });
    // Held while the work runs: main's last settle waits for it, so the
    // application is not taken down under it.
    if (app_ && app_->core()) app_->core()->onEndOfSession();
  }

 private:
  std::mutex mutex_;
  std::condition_variable settledChanged_;
  velmora::client::CVelmoraClientApp* app_ = nullptr;
  bool settled_ = false;
};

RunningApp runningApp;

// The session ends (the console's close event stands for it here): the
// end-of-session work is done before the process goes.
BOOL WINAPI onConsoleEvent(DWORD) {
  runningApp.endSession();
  return TRUE;
}

bool automaticAnswers() {
  WCHAR value[8] = {};
  const DWORD length = GetEnvironmentVariableW(u"VELMORACLIENT_AUTO_ANSWER", value, 8);
  return length == 1 && value[0] == u'1';
}

std::vector<std::u16string> argumentsOf(int argc, char** argv) {
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(utf8ToWide(argv[i]));
  return arguments;
}

// The program's log, one line per event (what it showed the user among
// them), on its standard output.
void writeLogLine(QtMsgType, const QMessageLogContext&, const QString& message) {
  std::fputs(message.toLocal8Bit().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::u16string> arguments = argumentsOf(argc, argv);
  qInstallMessageHandler(writeLogLine);
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  velmora::client::QtTrayHost trayHost;
  velmora::client::DesktopUrlOpener urlOpener;
  velmora::client::ClientAppSeams seams;
  seams.trayHost = &trayHost;
  seams.urlOpener = &urlOpener;
  // Outlives the application, and is stopped before it goes.
  velmora::client::ServerMessageHandling serverMessages(urlOpener);
  seams.processServerMessages = [&serverMessages](const std::string& token, const std::u16string& server) {
    serverMessages.processServerMessages(token, server);
  };
  seams.runBillingDialog = [&serverMessages] { serverMessages.runBillingDialogFromUser(); };
  seams.answerBoxesAutomatically = automaticAnswers();

  velmora::client::CVelmoraClientApp app(seams);
  serverMessages.attach(app);
  const auto stopServerMessages = qScopeGuard([&serverMessages] { serverMessages.stop(); });
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  if (!app.InitInstance(arguments)) {
    runningApp.settle(nullptr);
    return 0;
  }
  runningApp.settle(&app);
  // Back from standby: the sessions are made again.
  velmora::client::SessionEvents sessionEvents([&app] {
    if (app.core()) app.core()->onResume();
  });
  // The desktop's session manager asks before the session ends.
  QObject::connect(&application, &QGuiApplication::commitDataRequest, [&app] {
    if (app.core()) app.core()->onEndOfSession();
  });
  const int exitCode = QApplication::exec();
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  runningApp.settle(nullptr);
  return exitCode;
}
