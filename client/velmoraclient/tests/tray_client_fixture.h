// A tray client on the test's own machine root, offscreen, with the test
// server as its one (default) server and a session with it: the widgets'
// dispatcher and boxes, a recorder of the balloons and of the addresses it
// opens, and the server message processor over them. Processing runs on a
// worker, as on the tray pipe's thread, while the test drives the widgets.
#pragma once

#include <gtest/gtest.h>

#include <QPushButton>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "client/velmoraclient/html_message_box.h"
#include "client/velmoraclient/message_boxes.h"
#include "client/velmoraclient/server_message_display.h"
#include "client/velmoraclient/server_messages.h"
#include "client/velmoraclient/server_sessions.h"
#include "client/velmoraclient/shared_state.h"
#include "test_server/test_server.h"
#include "test_server/tray_side.h"

namespace traytest {

inline constexpr char kToken[] = "token-1";
inline constexpr char16_t kServerName[] = u"Main";

class RecordingUrlOpener : public velmora::client::IUrlOpener {
 public:
  void open(const QUrl& url) override;
  std::vector<QString> opened();

 private:
  std::mutex mutex_;
  std::vector<QString> opened_;
};

struct Balloon {
  std::u16string caption, text;
  unsigned icon = 0;
  bool operator==(const Balloon&) const = default;
};

class TrayClientTest : public ::testing::Test {
 protected:
  TrayClientTest();
  ~TrayClientTest() override;

  // The server's list for command 30, then the processing of it on a
  // worker, with the token as it was when the notice came.
  void serveMessages(const std::vector<peer::ClientMessageFields>& messages);
  void startProcessing(const std::string& token = kToken);
  // Pumps events until the processing has ended (false at the hang guard).
  bool processingFinished();

  // The requests of a command so far, in the order their connections came.
  std::vector<peer::Request> requestsOf(uint16_t command) const;
  // Waits, pumping events, until `count` requests of the command have been
  // handled.
  std::vector<peer::Request> waitForRequests(uint16_t command, size_t count = 1) const;

  std::vector<Balloon> balloons();

  // The box shown now, its text, and a click on one of its buttons.
  static velmora::client::CHtmlMsgBox* waitForBox();
  static velmora::client::CHtmlMsgBox* visibleBox();
  static QString boxText(velmora::client::CHtmlMsgBox& box);
  static void click(QWidget& window, int buttonId);

  peer::TestServer server;
  velmora::client::ServerSessions sessions;
  velmora::client::GuiDispatcher dispatcher;
  velmora::client::TrayClientState state;
  RecordingUrlOpener urls;
  velmora::client::MessageBoxes boxes{dispatcher, state, urls};
  std::unique_ptr<velmora::client::TrayServerMessageDisplay> display;
  std::unique_ptr<velmora::client::ServerMessageProcessor> processor;

 private:
  // Ended by the destructor once no widget is waited for any more.
  std::future<void> processing_;
  std::mutex balloonsMutex_;
  std::vector<Balloon> balloons_;
};

// Puts credprompt.dll where the tray client finds it: the system folder
// of the machine root.
void installCredentialPrompt();

// The fields of a request's first data message.
peer::FieldReader fieldsOf(const peer::Request& request);

}  // namespace traytest
