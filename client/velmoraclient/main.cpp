// velmoraclient: the tray client, one per user session.
//   velmoraclient               the tray icon and the client core
//   velmoraclient -showerrors   shows every message type and error text in turn
// With VELMORACLIENT_AUTO_ANSWER=1 in the environment every box answers
// itself with its default button (the test mode without a person).
#include <windows.h>

#include <QApplication>
#include <QScopeGuard>
#include <QtDebug>

#include <cstdio>
#include <string>
#include <vector>

#include "common/string_helpers.h"
#include "qt_tray_host.h"
#include "server_message_handling.h"
#include "session_events.h"
#include "url_opener.h"
#include "velmora_client_app.h"

namespace {

velmora::client::CVelmoraClientApp* runningApp = nullptr;

// The session ends (the console's close event stands for it here): the
// end-of-session work is done before the process goes.
BOOL WINAPI onConsoleEvent(DWORD) {
  if (runningApp && runningApp->core()) runningApp->core()->onEndOfSession();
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
  if (!app.InitInstance(arguments)) return 0;
  runningApp = &app;
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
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
  runningApp = nullptr;
  return exitCode;
}
