/*
 * Builds the environment in which the tests run a server message processor against a test server.
 * The constructor configures the server, makes a session and connects the processor to a display
 * whose balloons are recorded. A test then serves messages, starts the processing on a worker, and
 * pumps Qt events while it looks for boxes, clicks buttons or waits for requests. Records written
 * by callbacks are guarded by mutexes, and the destructor ends the worker before the display goes.
 */
#include "tray_client_fixture.h"

#include <platform/machine_root.h>

#include <QApplication>

#include <algorithm>
#include <filesystem>

#include "common/config_keys.h"
#include "common/tests/config_test_support.h"
#include "qt_test_support.h"

namespace traytest {
namespace {

trans::ClientSessionInfo identity() {
  return {.userName = u"anna", .domain = u"OFFICE", .localeSetting = u"auto", .localeName = u"en-US",
          .uiLocaleName = "en-US", .productVersion = "5.2.0.117"};
}

}  // namespace

void RecordingUrlOpener::open(const QUrl& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url.toString());
}

// Returns a copy made under the lock, so the caller can inspect it while further addresses are
// being added.
std::vector<QString> RecordingUrlOpener::opened() {
  std::lock_guard lock(mutex_);
  return opened_;
}

// The sessions object is built before any server is configured, so the body writes the settings
// and installs the handlers first and only then loads the servers and creates the session. The
// display must exist before the processor, which is given a reference to it.
TrayClientTest::TrayClientTest() : sessions(identity(), kServerName, [](uint32_t) { return true; }) {
  configtest::addServer(kServerName, u"127.0.0.1", server.port());
  configtest::setText(HKEY_LOCAL_MACHINE, config_keys::kRoot, u"DefaultServer", kServerName);
  configtest::createKey(HKEY_CURRENT_USER, u"Software\\Velmora\\VelmoraClient");
  peer::installTrayClientHandlers(server, kToken);
  sessions.loadServers();
  EXPECT_TRUE(sessions.createSessionWithRetries(true, false));
  display = std::make_unique<velmora::client::TrayServerMessageDisplay>(
      velmora::client::DialogServices{dispatcher, boxes, state, sessions, kServerName}, urls,
      [this](const std::u16string& text, const std::u16string& caption, unsigned type) {
        return boxes.showMessage(text, caption, type);
      },
      [this](const std::u16string& caption, const std::u16string& text, unsigned icon) {
        // Balloons can arrive from the processing worker while the test reads the list.
        std::lock_guard lock(balloonsMutex_);
        balloons_.push_back({caption, text, icon});
      });
  processor = std::make_unique<velmora::client::ServerMessageProcessor>(
      sessions, state, *display, velmora::client::ServerMessageProcessor::OsVersion{10, 0});
}

TrayClientTest::~TrayClientTest() {
  // Neither the processing nor a dialog thread may wait for a widget that
  // nobody answers any more.
  dispatcher.shutdown();
  // The future is invalid if no processing was started, and waiting on it is then not allowed.
  // Using wait rather than get keeps an exception of the worker from leaving the destructor.
  if (processing_.valid()) processing_.wait();
  // Members are destroyed in reverse order, so the balloon list and its mutex would go before the
  // display whose callback uses them. The reset puts the display first, once the worker has ended.
  display.reset();
}

void TrayClientTest::serveMessages(const std::vector<peer::ClientMessageFields>& messages) {
  std::vector<peer::Fields> records;
  for (const auto& message : messages) records.push_back(peer::clientMessageRecord(message));
  server.on(30, peer::answerRecords(30, static_cast<uint32_t>(records.size()), records));
}

// One run at a time: get waits for an earlier one and rethrows its exception here. The token is
// captured by value because the worker goes on after this call returns.
void TrayClientTest::startProcessing(const std::string& token) {
  if (processing_.valid()) processing_.get();
  processing_ =
      std::async(std::launch::async, [this, token] { processor->processServerMessages(token, kServerName); });
}

// Needs a started run. The zero timeout only polls, leaving this thread free to pump the events a
// dialog of the worker needs. The result is not taken, so an exception stays in the future.
bool TrayClientTest::processingFinished() {
  return qttest::waitUntil(
      [&] { return processing_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
}

std::vector<peer::Request> TrayClientTest::requestsOf(uint16_t command) const {
  std::vector<peer::Request> found;
  for (const peer::Request& request : server.requests())
    if (request.command == command) found.push_back(request);
  // Each connection's handler records it on a thread of its own.
  std::stable_sort(found.begin(), found.end(),
                   [](const peer::Request& a, const peer::Request& b) { return a.arrived < b.arrived; });
  return found;
}

// Counts handled requests but returns all found: with three recorded and two of them handled, a
// count of 2 returns three. If the wait runs out, the shorter list comes back, so callers check
// its size.
std::vector<peer::Request> TrayClientTest::waitForRequests(uint16_t command, size_t count) const {
  std::vector<peer::Request> found;
  qttest::waitUntil([&] {
    found = requestsOf(command);
    size_t handled = 0;
    for (const auto& request : found) handled += request.handled;
    return handled >= count;
  });
  return found;
}

std::vector<Balloon> TrayClientTest::balloons() {
  std::lock_guard lock(balloonsMutex_);
  return balloons_;
}

// Looks once without pumping events and gives null when no box is visible; waitForBox is the
// variant that waits.
velmora::client::CHtmlMsgBox* TrayClientTest::visibleBox() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QStringLiteral("104") && widget->isVisible())
      return dynamic_cast<velmora::client::CHtmlMsgBox*>(widget);
  return nullptr;
}

velmora::client::CHtmlMsgBox* TrayClientTest::waitForBox() {
  return qttest::waitForWindow<velmora::client::CHtmlMsgBox>(QStringLiteral("104"));
}

// Reads the text through Qt's property system, so the type of the child widget need not be known
// here.
QString TrayClientTest::boxText(velmora::client::CHtmlMsgBox& box) {
  return box.findChild<QWidget*>(QStringLiteral("105"))->property("plainText").toString();
}

// Buttons carry their id as object name, so id 6 is looked up as "6".
void TrayClientTest::click(QWidget& window, int buttonId) {
  window.findChild<QPushButton*>(QString::number(buttonId))->click();
}

void installCredentialPrompt() {
  const auto systemFolder = platform::machineRoot() / "drive_c/Windows/System32";
  // Existing folders are no error here, and the copy below overwrites, so the function can be
  // called repeatedly on one machine root.
  std::filesystem::create_directories(systemFolder);
  std::filesystem::copy_file(CREDPROMPT_FILE, systemFolder / "credprompt.dll",
                             std::filesystem::copy_options::overwrite_existing);
}

peer::FieldReader fieldsOf(const peer::Request& request) {
  // An exception fails just the current test with a message, where reading an absent message would
  // be undefined.
  if (!request.data()) throw std::out_of_range("no data message");
  return peer::FieldReader(*request.data());
}

}  // namespace traytest
