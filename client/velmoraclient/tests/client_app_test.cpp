// The tray client as the program runs it, in this process: the real client
// core on a fresh machine root, the test server as the central server, a
// stand-in of the service pipe, and a recording notification area.
#include "client/velmoraclient/velmora_client_app.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <cstdlib>
#include <future>

#include "client/velmoraclient/html_message_box.h"
#include "client/velmoraclient/printer_choice_dialog.h"
#include "client/velmoraclient/session_events.h"
#include "common/product.h"
#include "common/queue_records.h"
#include "common/registry_helpers.h"
#include "common/tests/config_test_support.h"
#include "common/tests/printer_test_support.h"
#include "common/tray_messages.h"
#include "common/tray_pipe.h"
#include "qt_test_support.h"
#include "recording_tray_host.h"
#include "support/fake_pipe_server.h"
#include "support/foreground_program.h"
#include "test_server/test_server.h"
#include "test_server/tray_side.h"
#include "test_server/wire.h"

namespace {

using namespace velmora::client;
using traytest::RecordingTrayHost;

// Registry settings and server handlers are written by the fixture before start() builds the app,
// so a test that needs other settings writes them before it calls start(). Stimuli then come in
// through the tray pipe, clicks on the recording host, registry writes or direct calls. Results
// are read back from the server's request log, the recorded icons and balloons, and the Qt windows
// that open. Much of this happens on other threads, so tests poll with waitUntil or requestsOf
// before they compare, and calls that could block this thread run in std::async.
constexpr char16_t kMachineKey[] = u"SOFTWARE\\Velmora";
constexpr char16_t kUserKey[] = u"Software\\Velmora\\VelmoraClient";
constexpr DWORD kSession = 0;  // the test runs as the system account

class RecordingUrlOpener : public IUrlOpener {
 public:
  void open(const QUrl& url) override { opened.push_back(url); }
  std::vector<QUrl> opened;
};

class ClientApp : public ::testing::Test {
 protected:
  // The server member is already constructed when this body runs, so its port can go into the
  // registry.
  ClientApp() {
    configtest::setText(HKEY_LOCAL_MACHINE, kMachineKey, u"ProductVersion", u"5.2.0.117");
    configtest::setText(HKEY_LOCAL_MACHINE, kMachineKey, u"DefaultServer", u"main");
    configtest::setDword(HKEY_LOCAL_MACHINE, kMachineKey, u"TrayIconMode", 1);
    configtest::setDword(HKEY_LOCAL_MACHINE, kMachineKey, u"ShowTrayMenuLogout", 1);
    configtest::addServer(u"main", u"127.0.0.1", server.port());
    peer::installTrayClientHandlers(server, "token-1");
  }
  // The app goes first, while the server, host and opener declared above it still exist; it was
  // handed plain pointers to the last two.
  ~ClientApp() override { app.reset(); }

  void start() {
    ClientAppSeams seams;
    seams.trayHost = &host;
    seams.urlOpener = &urlOpener;
    app = std::make_unique<CVelmoraClientApp>(seams);
    ASSERT_TRUE(app->InitInstance({}));
    ASSERT_TRUE(app->core()->started());
    // The pipe's thread makes its first instance in its own time.
    ASSERT_TRUE(qttest::waitUntil([] {
      // A client address request serves as the probe: once it gets a reply, a test can send on the
      // pipe without racing the pipe's thread.
      std::vector<uint8_t> reply;
      return askTrayPipe(kSession, TrayMessage{TRAY_REQUEST_CLIENT_ADDRESS}, reply);
    }));
  }
  // The requests of one command the server has had, once there are `count`.
  std::vector<peer::Request> requestsOf(peer::TestServer& from, uint16_t command, size_t count) {
    // On a timeout this returns the shorter list, so callers assert the size. `count` is a minimum
    // over the whole life of the server, so asking for 2 after one earlier session means one new
    // request.
    std::vector<peer::Request> found;
    qttest::waitUntil([&] {
      // The whole log is read again on each poll; without the clear, earlier finds would be
      // counted twice.
      found.clear();
      for (const peer::Request& request : from.requests())
        if (request.command == command && request.handled) found.push_back(request);
      return found.size() >= count;
    });
    return found;
  }
  // The send runs on another thread while this one keeps polling, so a client that needs the GUI
  // thread to take the message is not held up. `message` may be captured by reference because a
  // future from std::async waits for its task when destroyed.
  void sendOnPipe(const TrayMessage& message) {
    auto sent = std::async(std::launch::async, [&] { return sendTrayPipeMessage(kSession, message); });
    ASSERT_TRUE(qttest::waitUntil([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    ASSERT_TRUE(sent.get());
  }

  peer::TestServer server;
  RecordingTrayHost host;
  RecordingUrlOpener urlOpener;
  std::unique_ptr<CVelmoraClientApp> app;
};

TEST_F(ClientApp, StartsWithItsIconAndASessionWithEveryServer) {
  peer::TestServer backup;
  // Closing the connection on command 27 makes session creation fail at this server, which sets
  // off the retries, while the main server answers normally.
  backup.on(27, peer::Script{.closeAtOnce = true});
  configtest::addServer(u"backup", u"127.0.0.1", backup.port());
  configtest::setText(HKEY_LOCAL_MACHINE, kMachineKey, u"SessionCreationRetries", u"2,1;0,0;0,0;0,0");
  start();

  const std::optional<TrayIconEntry> icon = host.icon(1);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->tip, u"Velmora");

  // Waiting for one and then asserting exactly one also catches a duplicate that has already
  // arrived.
  const std::vector<peer::Request> created = requestsOf(server, 27, 1);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].version, 2);
  // The reader moves forward with each call, so fields that depend on the computer are still read
  // and dropped to reach the next one. The final remaining() of 0 shows that the request holds
  // nothing more.
  peer::FieldReader fields(*created[0].data());
  fields.wstr();  // the user and domain, as Windows knows them
  fields.wstr();
  EXPECT_EQ(fields.wstr(), u"");  // no LocaleName configured
  fields.wstr();
  EXPECT_EQ(fields.u32(), kSession);
  fields.u32();
  fields.u32();
  EXPECT_FALSE(fields.str().empty());  // the boot time
  EXPECT_EQ(fields.u8(), 1);
  EXPECT_GT(fields.u32(), 0u);  // the screen
  EXPECT_GT(fields.u32(), 0u);
  fields.str();
  EXPECT_EQ(fields.str(), "5.2.0.117");
  EXPECT_EQ(fields.str(), "");  // no client unique id
  EXPECT_EQ(fields.remaining(), 0u);
  // The request is logged before the client has handled its answer, so the token needs a wait of
  // its own.
  ASSERT_TRUE(qttest::waitUntil([&] { return app->core()->getClientSessionToken() == "token-1"; }));

  // Two retries, a second apart, after the first attempt.
  const std::vector<peer::Request> retried = requestsOf(backup, 27, 3);
  ASSERT_EQ(retried.size(), 3u);
  // Three requests give two gaps, 0 to 1 and 1 to 2. The limit of 900 ms leaves some slack below
  // the configured second.
  for (size_t i = 1; i < retried.size(); ++i)
    EXPECT_GE(retried[i].arrived - retried[i - 1].arrived, std::chrono::milliseconds(900));
}

TEST_F(ClientApp, TheServiceReachesTheUserWithBalloonsAndThePrinterChoice) {
  const std::u16string queue = u"0b6e1f9c-6b1f-4a51-9d39-1f4cf0f6a2d3";
  testsupport::SpoolerProcess spooler;
  printertest::addPrinter(u"Follow Me");
  ASSERT_TRUE(writeQueue(queue, u"Follow Me", u"10.0.0.1", 9100, u"", u"", 0, u"", u"", u"Office Laser", false, 1));
  FollowPrintPrinter floor2;
  floor2.printerName = u"Floor 2";
  floor2.queueId = "q-1";
  floor2.printerIp = u"10.0.0.5";
  floor2.printerLPRPort = u"lp";
  floor2.printerNetPort = 515;
  // This one stored printer for the queue is what gives the dialog its single row further down.
  ASSERT_TRUE(writeFollowPrintListEntry(HKEY_CURRENT_USER, queue, floor2, 100, 0));
  testsupport::FakePipeServer service(product::kServicePipeName, [](const testsupport::Bytes&) { return testsupport::Bytes{}; });
  start();

  // Each balloon comes on a handler thread of its own: the second is sent
  // once the first shows, so that they show in this order.
  sendOnPipe(encodeTrayJobBalloon(TRAY_REQUEST_JOB_SENT_BALLOON, u"report.pdf", u"Floor 2"));
  ASSERT_TRUE(qttest::waitUntil([&] { return host.balloons().size() == 1; }));
  sendOnPipe(encodeTrayJobBalloon(TRAY_REQUEST_JOB_NOT_SENT_BALLOON, u"report.pdf", u"Floor 2"));
  ASSERT_TRUE(qttest::waitUntil([&] { return host.balloons().size() == 2; }));
  const std::vector<TrayIconEntry> balloons = host.balloons();
  EXPECT_EQ(balloons[0].infoTitle, u"Print job sent to printer");
  EXPECT_EQ(balloons[0].info, u"The print job report.pdf has been sent to Floor 2");
  EXPECT_EQ(balloons[0].infoType, kInfoNone);
  EXPECT_EQ(balloons[0].timeoutMilliseconds, 15000u);
  EXPECT_EQ(balloons[1].infoTitle, u"No contact with printer.");
  EXPECT_EQ(balloons[1].infoType, kInfoError);

  // The message carries the queue, job and document but no printers; the dialog finds those in the
  // list stored for the queue. Choosing a row and pressing button "1" sends the result to the
  // service.
  sendOnPipe(encodeTrayFollowPrintChoice(queue, "job-7", u"report.pdf"));
  auto* dialog = qttest::waitForWindow<CredundancyDlg>("176");
  ASSERT_NE(dialog, nullptr);
  auto* printers = dialog->findChild<QTableWidget*>("1028");
  ASSERT_NE(printers, nullptr);
  ASSERT_EQ(printers->rowCount(), 1);
  printers->selectRow(0);
  QTest::mouseClick(dialog->findChild<QPushButton*>("1"), Qt::LeftButton);
  const std::vector<testsupport::Bytes> sent = service.waitForMessages(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], 19);  // the chosen printer for the held job
  // The job id is searched for anywhere in the message, so the test does not depend on its offset.
  const std::string bytes(sent[0].begin(), sent[0].end());
  EXPECT_NE(bytes.find("job-7"), std::string::npos);
}

TEST_F(ClientApp, ClearingTheShortIdMakesTheSessionsAgainAndClosesTheOpenBox) {
  configtest::createKey(HKEY_CURRENT_USER, kUserKey);
  configtest::setText(HKEY_CURRENT_USER, kUserKey, u"ShortID", u"80213");
  start();
  ASSERT_EQ(requestsOf(server, 27, 1).size(), 1u);
  // showMessage returns only when the box is answered, so it runs on a worker while this thread
  // waits for the window.
  auto answer = std::async(std::launch::async, [&] { return app->showMessage(u"Your code : 80213", u"Velmora", 0); });
  ASSERT_NE(qttest::waitForWindow<CHtmlMsgBox>("104"), nullptr);

  // Nothing but this registry write tells the running client to act. Both effects are expected
  // from it: a second command 27 and the end of the open box.
  configtest::setText(HKEY_CURRENT_USER, kUserKey, u"ShortID", u"");
  ASSERT_EQ(requestsOf(server, 27, 2).size(), 2u);
  ASSERT_TRUE(qttest::waitUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(answer.get(), 2);  // closed as Cancel
}

TEST_F(ClientApp, TheMenuSignsTheUserOutUnlessTheServerCannotBeReached) {
  server.on(57, peer::Script{.answers = {{peer::Fields().u8(1).message()}}});
  start();
  ASSERT_TRUE(qttest::waitUntil([&] { return app->core()->getClientSessionToken() == "token-1"; }));
  // No sign-in takes place in this test, so the state is set by hand.
  app->state()->signedIn = true;
  CMyAppTrayIcon& icon = app->mainFrame()->trayIcon();
  host.click(1, TrayMouse::kRightButton);
  // openPopup() can be null until the click has been handled, hence the pointer test before
  // isVisible().
  ASSERT_TRUE(qttest::waitUntil([&] { return icon.openPopup() && icon.openPopup()->isVisible(); }));
  ASSERT_EQ(icon.openPopup()->actions().size(), 1);
  icon.openPopup()->actions()[0]->trigger();
  const std::vector<peer::Request> signedOut = requestsOf(server, 57, 1);
  ASSERT_EQ(signedOut.size(), 1u);
  EXPECT_EQ(peer::FieldReader(*signedOut[0].data()).str(), "token-1");
  // The flag falls after the server's answer, which can be later than the arrival of the request
  // checked above.
  ASSERT_TRUE(qttest::waitUntil([&] { return !app->state()->signedIn; }));

  // This replaces the earlier script for command 57, so the next sign-out gets no answer.
  server.on(57, peer::Script{.closeAtOnce = true});
  app->state()->signedIn = true;
  // The command is called directly this time, without the popup, and the failure has to surface as
  // a message box.
  app->OnTrayMenuCommand(48007);
  auto* box = qttest::waitForWindow<CHtmlMsgBox>("104");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), "Velmora");
  QTest::mouseClick(box->findChild<QPushButton*>("1044"), Qt::LeftButton);
  // A sign-out that got no answer must leave the user signed in.
  EXPECT_TRUE(app->state()->signedIn);
}

TEST_F(ClientApp, TheIconComesBackAfterTheHostRestarts) {
  start();
  host.restart();
  // There is no wait here, so the icon must be back by the time restart() returns.
  std::optional<TrayIconEntry> icon = host.icon(1);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->tip, u"VelmoraClient");  // the start's tooltip is not set again

  // An icon hidden on purpose must stay away when the host restarts.
  app->mainFrame()->hideTrayIcon();
  host.restart();
  EXPECT_FALSE(host.icon(1));
}

TEST_F(ClientApp, TheEndOfTheSessionSignsOutOnce) {
  start();
  // The logout carries the session token, so the session must be complete before it ends.
  ASSERT_TRUE(qttest::waitUntil([&] { return app->core()->getClientSessionToken() == "token-1"; }));
  app->core()->onEndOfSession();
  app->core()->onEndOfSession();
  // With the client's threads gone the request log is final, so a late second logout cannot slip
  // past the count.
  app.reset();  // every thread of the client has ended
  size_t logouts = 0;
  for (const peer::Request& request : server.requests()) {
    // Command 31 also carries replies to server messages, with the pressed button and the
    // message's reference. A logout uses the same layout with 0 and "LOGOUT".
    if (request.command != 31) continue;
    peer::FieldReader fields(*request.data());
    EXPECT_EQ(fields.u32(), 0u);
    EXPECT_EQ(fields.str(), "LOGOUT");
    EXPECT_EQ(fields.str(), "token-1");
    ++logouts;
  }
  EXPECT_EQ(logouts, 1u);
}

// The login manager says the computer is awake again, on a system bus of
// the test's own: the kept session is checked.
TEST_F(ClientApp, BackFromStandbyTheSessionsAreMadeAgain) {
  testsupport::ForegroundProgram bus("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"});
  ASSERT_TRUE(bus.waitForOutput("\n"));
  // The daemon prints its address as the first line of its output; the line break must not become
  // part of the variable.
  const std::string address = bus.output().substr(0, bus.output().find('\n'));
  // The variable must be set before SessionEvents connects, or it would listen on the computer's
  // real system bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  // This setting names another value, MachineTag, which holds the id "PC-7". Without a client
  // unique id a resume sends no check.
  configtest::setText(HKEY_LOCAL_MACHINE, kMachineKey, u"clientUniqueId", u"MachineTag");
  configtest::setText(HKEY_LOCAL_MACHINE, kMachineKey, u"MachineTag", u"PC-7");
  start();
  ASSERT_EQ(requestsOf(server, 27, 1).size(), 1u);
  // As a local, this is destroyed before the fixture resets the app, so its callback cannot run on
  // an app that is gone.
  SessionEvents events([this] { app->core()->onResume(); });
  ASSERT_TRUE(events.listening());

  // A pass asked for while the first still ends is refused: the signal
  // comes again now and then until the check arrives.
  const std::string resumed = "dbus-send --bus=" + address +
                              " --type=signal /org/freedesktop/login1 org.freedesktop.login1.Manager.PrepareForSleep "
                              "boolean:false";
  // Starting at the present time makes the first poll send a signal at once; later ones are
  // scheduled 500 ms apart.
  auto next = std::chrono::steady_clock::now();
  EXPECT_TRUE(qttest::waitUntil([&] {
    for (const peer::Request& request : server.requests())
      if (request.command == 64) return true;
    if (std::chrono::steady_clock::now() >= next) {
      next += std::chrono::milliseconds(500);
      EXPECT_EQ(system(resumed.c_str()), 0);
    }
    return false;
  }));
}

}  // namespace
