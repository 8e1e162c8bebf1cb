/*
 * Builds the tray client's parts in dependency order and connects them through callbacks that
 * capture the application object. InitInstance prepares language, state and message boxes, then
 * starts either the test mode's worker or the normal parts. Work from other threads reaches the
 * widgets through dispatcher_: balloons are posted and forgotten, while showMessage waits for the
 * answer. Callbacks can exist before the parts they use, so several check for a null pointer
 * first. The destructor first releases waiting workers, then takes the parts down.
 */
#include "velmora_client_app.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtDebug>

#include "common/config_store.h"
#include "common/string_helpers.h"
#include "printer_choice_dialog.h"
#include "remoting.h"
#include "resource_ids.h"
#include "resource_strings.h"

namespace velmora::client {
namespace {

constexpr char16_t kTestModeArgument[] = u"-showerrors";
constexpr unsigned kStringTooltip = 208;
constexpr unsigned kFirstErrorString = 215;
constexpr unsigned kLastErrorString = 237;
constexpr unsigned kStringWithSecondLine = 234;
constexpr DWORD kHighestTrayIconMode = 2;
// The same value as IDCANCEL, so a caller whose box is cut short sees an ordinary Cancel.
constexpr int kCancel = 2;

// Line breaks are escaped so that a box's text stays on one log line.
QString logText(const std::u16string& text) { return QString::fromStdU16String(text).replace('\n', "\\n"); }

// The button a person would most likely press: the default one, else the
// first.
QPushButton* defaultButton(QWidget& box) {
  QPushButton* first = nullptr;
  // findChildren also searches nested widgets, so buttons inside a button box are found. Hidden
  // ones are passed over, even a hidden default button.
  for (QPushButton* button : box.findChildren<QPushButton*>()) {
    if (!button->isVisible()) continue;
    if (button->isDefault()) return button;
    if (!first) first = button;
  }
  return first;
}

}  // namespace

std::vector<TestModeMessage> testModeMessages() {
  // The types are MessageBox flags: the last hex digit picks the buttons and the one before it the
  // icon. So 0x41 is information with OK and Cancel, and 0x44 information with Yes and No.
  std::vector<TestModeMessage> messages = {
      {u"<p>Please use the following code (Short ID) at the printer to start your printouts. Your code will expire "
       u"in 1 hour(s) and 0 minutes.</p><p><b>Your code : 80213</b>",
       0x10},
      {u"<h3>Hyperlink test</h3><p>This is a test with a clickable link to <a href=\"https://www.example.com/\" "
       u"target=\"_blank\">www.example.com</a>",
       0x10},
      {u"<h3>Message type test</h3><p>This message should be styled as an errors.", 0x15},
      {u"<h3>Message type test</h3><p>This message should be styled as an errors.", 0x10},
      {u"<h3>Message type test</h3><p>This message should be styled as a warning.", 0x30},
      {u"<h3>Message type test</h3><p>This message should be styled as information.", 0x40},
      {u"<h3>Message type test</h3><p>This message should have an OK button.", 0x40},
      {u"<h3>Message type test</h3><p>This message should have an OK and Cancel button.", 0x41},
      {u"<h3>Message type test</h3><p>This message should have a Yes and No button.", 0x44},
  };
  // Both ends count, so ids 215 to 237 add 23 boxes to the nine fixed ones.
  for (unsigned id = kFirstErrorString; id <= kLastErrorString; ++id) {
    std::u16string text = loadResourceString(id);
    replaceAllInPlace(text, u"%1%", u"QA_PLEASE_IGNORE");
    if (id == kStringWithSecondLine) text += u"\nQA_PLEASE_IGNORE";
    messages.push_back({std::move(text), 0x10});
  }
  return messages;
}

CVelmoraClientApp::CVelmoraClientApp(ClientAppSeams seams) : seams_(std::move(seams)) {}

CVelmoraClientApp::~CVelmoraClientApp() {
  // Workers waiting for a box get Cancel, so that every thread can end.
  dispatcher_.shutdown();
  // This join can finish only after the shutdown above, since the test mode's thread may be
  // blocked in showMessage. The core then goes before the main frame, because it holds a pointer
  // to the frame's follow-print list.
  if (testMode_.joinable()) testMode_.join();
  core_.reset();
  menuCommands_.reset();
  mainFrame_.reset();
}

bool CVelmoraClientApp::InitInstance(const std::vector<std::u16string>& arguments) {
  flagMultipleServers();
  // The language comes before anything that loads a string, such as the tooltip or the test mode's
  // texts; strings read earlier would come from the program's own resources.
  language_.loadBestLanguage();
  // Both start paths need the state and the message boxes, so they are built before the choice.
  state_ = std::make_unique<TrayClientState>();
  messages_ = std::make_unique<MessageBoxes>(dispatcher_, *state_, *seams_.urlOpener);
  // The switch counts only as the sole argument; with a second one the program starts normally.
  if (arguments.size() == 1 && arguments[0] == kTestModeArgument) {
    // showMessage blocks until its box is answered, and the event loop has not started yet, so the
    // boxes must be driven from a worker.
    testMode_ = std::thread([this] { runTestMode(); });
    return true;
  }
  startNormally();
  return true;
}

// The frame comes first because the core takes its follow-print list and the menu commands its
// tray icon model. The menu commands come last, since they copy the default server that the core
// knows only after its start.
void CVelmoraClientApp::startNormally() {
  const TrayMenuSettings settings = TrayMenuSettings::read();
  mainFrame_ = std::make_unique<CMainFrame>(*seams_.trayHost, settings, state_->signedIn, trayIconActions());
  mainFrame_->OnCreate();
  showTrayIconByMode(settings.trayIconMode);
  mainFrame_->setTrayTooltip(loadResourceString(kStringTooltip));

  core_ = std::make_unique<ClientCore>(ClientCoreServices{
      state_.get(), &mainFrame_->followPrintList(), pipeActions(),
      [this](const std::u16string& text, const std::u16string& caption, unsigned type) {
        return showMessage(text, caption, type);
      },
      [this](MessageBoxId id) { messages_->cancel(id); }, [this](UINT code) { endEventLoop(static_cast<int>(code)); },
      [](bool succeeded) {
        qInfo() << (succeeded ? "session pass ended: every server has a session"
                              : "session pass ended: the retries ran out");
      }});

  TrayMenuServices menu;
  // The token callbacks look up core_ when they are called, so a later start of the core is seen
  // by them.
  menu.clientSessionToken = [this] { return core_->getClientSessionToken(); };
  menu.serverSessionToken = [this](const std::u16string& server) { return core_->getServerSessionToken(server); };
  menu.runBillingDialog = seams_.runBillingDialog;
  menu.showMessage = [this](const std::u16string& text, const std::u16string& caption, unsigned type) {
    return showMessage(text, caption, type);
  };
  menu.signedIn = &state_->signedIn;

  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen the core is given a size of 0 by 0.
  const QSize size = screen ? screen->size() : QSize(0, 0);
  core_->initClientCore(static_cast<uint32_t>(size.width()), static_cast<uint32_t>(size.height()));
  // If the core did not start, the menu keeps its initial server address and port.
  if (core_->started()) {
    menu.defaultServerAddress = core_->state().defaultServerAddress;
    menu.defaultServerPort = core_->state().defaultServerPort;
  }
  // Until this line has run, tray commands and double clicks find menuCommands_ null and do
  // nothing.
  menuCommands_ = std::make_unique<TrayMenuCommands>(mainFrame_->trayIcon().model(), std::move(menu));
}

// A mode above 2 counts as 2; the menu was built with the value as stored.
void CVelmoraClientApp::showTrayIconByMode(DWORD trayIconMode) {
  // Only 0 leaves the icon unshown; a stored 7 is cut to 2 and shows it just as 1 does.
  if (std::min(trayIconMode, kHighestTrayIconMode) != 0) mainFrame_->showTrayIcon();
}

TrayPipeActions CVelmoraClientApp::pipeActions() {
  TrayPipeActions actions;
  actions.fetchServerMessages = [this](const std::u16string& server) {
    // This seam may be left empty; then no token is fetched and the request is dropped.
    if (seams_.processServerMessages) seams_.processServerMessages(core_->getClientSessionToken(), server);
  };
  actions.showErrorBox = [this](const std::u16string& text, const std::u16string& caption) {
    // The answer is ignored, but the calling thread still waits until the user has closed the box.
    showMessage(text, caption, MB_ICONERROR);
  };
  actions.showBalloon = [this](const std::u16string& caption, const std::u16string& text, bool success) {
    showBalloon(caption, text, success ? kInfoNone : kInfoError);
  };
  actions.chooseFollowPrintPrinter = [this](const std::u16string& queueUuid, const std::string& jobUuid,
                                            const std::u16string& document) {
    runRedundancyDialog(dispatcher_, *state_, mainFrame_->followPrintList(), *messages_, sendToServicePipe,
                        queueUuid, jobUuid, document);
  };
  actions.addFollowPrintPrinter = [this](const std::u16string& queueUuid, const FollowPrintPrinter& printer,
                                         int64_t timestamp) {
    mainFrame_->followPrintList().add(queueUuid, printer, timestamp);
  };
  actions.clientAddress = [] { return remoting::thinClientAddress(); };
  return actions;
}

CMyAppTrayIcon::Actions CVelmoraClientApp::trayIconActions() {
  CMyAppTrayIcon::Actions actions;
  actions.onCommand = [this](int command) { OnTrayMenuCommand(command); };
  // The double click's billing dialog waits for the user: on a worker, as
  // the menu's commands run.
  actions.runBillingDialog = [this] {
    if (menuCommands_) menuCommands_->startBillingDialog();
  };
  actions.startSearchTool = startSearchTool;
  return actions;
}

void CVelmoraClientApp::OnTrayMenuCommand(int command) {
  if (menuCommands_) menuCommands_->onTrayMenuCommand(command);
}

void CVelmoraClientApp::showBalloon(const std::u16string& caption, const std::u16string& text, uint32_t iconType) {
  // The texts are captured by value because the caller may be gone when this runs. The frame is
  // checked at that moment, as the test mode has none.
  dispatcher_.post([this, caption, text, iconType] {
    if (mainFrame_) mainFrame_->showBalloon(caption, text, iconType);
  });
}

// Blocks the caller until the box, opened through the dispatcher, is answered. On the GUI thread
// it would hold up the very loop that has to show the box. kCancel is the answer handed out when
// the dispatcher shuts down first.
int CVelmoraClientApp::showMessage(const std::u16string& text, const std::u16string& caption, unsigned type) {
  const int answer =
      dispatcher_
          .ask([this, text, caption, type](GuiDispatcher::Answer done) { openBox(text, caption, type, done); },
               kCancel)
          .get();
  qInfo().noquote() << "message box answered" << answer;
  return answer;
}

// Every box is noted in the log, the tray client's record of what it
// showed. Its text may hold the user's Short ID, so the text goes to the log
// only when boxes answer themselves (the test mode, tests and the demo),
// where the box's default button is pressed once it shows.
void CVelmoraClientApp::openBox(const std::u16string& text, const std::u16string& caption, unsigned type,
                                GuiDispatcher::Answer answer) {
  qInfo().noquote() << "message box:" << logText(caption) << "| type" << QString::number(type, 16) << "|"
                    << (seams_.answerBoxesAutomatically ? logText(text) : QString("(text not logged)"));
  messages_->open(text, caption, type, answer);
  if (!seams_.answerBoxesAutomatically) return;
  // The box just opened is taken to be the active modal widget. The click waits for the next turn
  // of the event loop, and the QPointer turns null if the box is destroyed before then.
  QPointer<QWidget> box = QApplication::activeModalWidget();
  QTimer::singleShot(0, qApp, [box] {
    if (!box) return;
    if (QPushButton* button = defaultButton(*box)) button->click();
  });
}

void CVelmoraClientApp::runTestMode() {
  const std::u16string caption = loadResourceString(ids::kStringProductName);
  // Each call returns only when its box is answered, so the boxes appear one after another and the
  // loop ends after the last.
  for (const TestModeMessage& message : testModeMessages()) showMessage(message.text, caption, message.type);
  endEventLoop(0);
}

void CVelmoraClientApp::endEventLoop(int exitCode) {
  // Posted, because callers such as the test mode are not on the GUI thread.
  dispatcher_.post([exitCode] { QCoreApplication::exit(exitCode); });
}

}  // namespace velmora::client
