// The server end of the session's tray pipe: the service and the port
// monitors reach the user through it, one message per connection. One
// thread serves every message in turn; boxes, balloons and the printer
// choice go to threads of their own so that the pipe is free again at once,
// while the server's messages (type 0) are handled on the pipe's thread
// itself, which is busy until they are.
//
// Only the local system account (the service, the spooler) and the
// session's own user may write: anyone else's message is dropped unread.
// The pipe also keeps a second tray client out of the session: its first
// instance is made with the first-instance mark, which fails while another
// process serves the name.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/follow_print_printer.h"
#include "common/scoped_handle.h"
#include "common/tray_messages.h"
#include "shared_state.h"
#include "worker_threads.h"

namespace velmora::client {

// What the tray client does for the messages, given by the program (the
// widgets, the server session, the follow-print list). The box, balloon and
// choice calls run on handler threads and may block until the user answers.
struct TrayPipeActions {
  std::function<void(const std::u16string& server)> fetchServerMessages;
  // An error box (MB_ICONERROR).
  std::function<void(const std::u16string& text, const std::u16string& caption)> showErrorBox;
  std::function<void(const std::u16string& caption, const std::u16string& text, bool success)> showBalloon;
  std::function<void(const std::u16string& queueUuid, const std::string& jobUuid, const std::u16string& document)>
      chooseFollowPrintPrinter;
  std::function<void(const std::u16string& queueUuid, const FollowPrintPrinter& printer, int64_t timestamp)>
      addFollowPrintPrinter;
  // The thin client's address; empty when the session is not remote.
  std::function<std::u16string()> clientAddress;
};

class TrayPipeServer {
 public:
  TrayPipeServer(DWORD sessionId, SECURITY_ATTRIBUTES* security, const RedundancyTexts& texts,
                 TrayPipeActions actions);
  // Waits for the handler threads still showing something.
  ~TrayPipeServer();
  TrayPipeServer(const TrayPipeServer&) = delete;
  TrayPipeServer& operator=(const TrayPipeServer&) = delete;

  // Makes the next pipe instance. False when it cannot be made: for the
  // first one, another tray client serves the session.
  bool createInstance();
  // Serves one connection on the instance made last, then disconnects it.
  void serveConnection();
  // Serves connection after connection, one instance at a time (made first
  // when createInstance was not called); returns only when an instance
  // cannot be made (the caller tells the user and ends) or after stop(),
  // once the connection being served is done.
  void run();
  // From any thread: run() returns after its current connection.
  void stop();

  // The texts of types 7 and 8 for a document and printer.
  struct Balloon {
    std::u16string caption;
    std::u16string text;
  };
  Balloon balloonFor(bool success, const std::u16string& document, const std::u16string& printer) const;

 private:
  void handle(const TrayMessage& message);
  void answerClientAddress();
  void startHandler(std::function<void()> work);
  void showErrorBoxOnItsThread(const std::u16string& configured, unsigned stringId);

  const std::u16string name_;
  SECURITY_ATTRIBUTES* const security_;
  const RedundancyTexts& texts_;
  const TrayPipeActions actions_;
  bool firstInstance_ = true;
  ScopedHandle instance_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> serving_{false};

  // Last, so that they end before the rest of the server goes.
  WorkerThreads handlers_;
};

}  // namespace velmora::client
