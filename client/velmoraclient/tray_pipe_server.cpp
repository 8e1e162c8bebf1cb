/*
 * Receives requests over a named pipe and turns them into boxes, balloons, printer choices, list
 * entries or a reply. run() takes one connection at a time: it waits for a writer, checks it,
 * reads one message and passes it to handle(), then makes the next instance before closing the old
 * one. Work that may wait for the user goes to handler threads with its own copies of the data,
 * while the rest runs on the pipe's thread. stop() sets a flag and connects to the pipe itself to
 * end the wait.
 */
#include "tray_pipe_server.h"

#include <ctime>
#include <optional>
#include <stdexcept>

#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "common/tray_pipe.h"
#include "resource_ids.h"
#include "resource_strings.h"

namespace velmora::client {
namespace {

constexpr DWORD kPipeBufferBytes = 4096;
// Bounds each wait in stop(), so that its loop looks at serving_ again at least this often.
constexpr DWORD kStopWaitMilliseconds = 100;
constexpr char16_t kMachineKey[] = u"SOFTWARE\\Velmora";
constexpr unsigned kStringNoServiceContact = 229;
constexpr unsigned kStringServerUnreachable = 343;
constexpr unsigned kStringNoServerReply = 344;
constexpr unsigned kStringNoSpoolPath = 361;

// Both printer placeholders take the same name: "%PRINTJOB% on %QUEUENAME%" with report.pdf and
// Library becomes "report.pdf on Library".
std::u16string fillBalloonText(std::u16string text, const std::u16string& document, const std::u16string& printer) {
  replaceAllInPlace(text, u"%PRINTJOB%", document);
  replaceAllInPlace(text, u"%QUEUENAME%", printer);
  replaceAllInPlace(text, u"%PRINTERNAME%", printer);
  return text;
}

}  // namespace

TrayPipeServer::TrayPipeServer(DWORD sessionId, SECURITY_ATTRIBUTES* security, const RedundancyTexts& texts,
                               TrayPipeActions actions)
    : name_(trayPipeName(sessionId)), security_(security), texts_(texts), actions_(std::move(actions)) {}

TrayPipeServer::~TrayPipeServer() = default;

// Only the first call asks to be the first instance. Later ones must not, because run() still
// holds the served instance when it makes the next, and the flag would make that call fail.
bool TrayPipeServer::createInstance() {
  DWORD openMode = PIPE_ACCESS_DUPLEX;
  if (firstInstance_) openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  firstInstance_ = false;
  instance_ = ScopedHandle(CreateNamedPipeW(name_.c_str(), openMode,
                                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                            PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, kPipeBufferBytes, 0,
                                            security_));
  return instance_.valid();
}

void TrayPipeServer::serveConnection() {
  const HANDLE pipe = instance_.get();
  // A writer may connect between the creation of the instance and this call. ConnectNamedPipe then
  // returns false with ERROR_PIPE_CONNECTED, although the connection is good.
  const bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
  if (connected && trayPipeAdmitsWriter(pipe)) {
    // In message mode a longer message makes ReadFile fail with ERROR_MORE_DATA, so it is dropped
    // whole and not handled in part.
    TrayMessage message(kTrayMessageMaxBytes);
    DWORD got = 0;
    if (ReadFile(pipe, message.data(), static_cast<DWORD>(message.size()), &got, nullptr)) {
      // Cuts the buffer to the bytes received, so that decoding does not take the unused rest for
      // content.
      message.resize(got);
      handle(message);
    }
  }
  DisconnectNamedPipe(pipe);
}

void TrayPipeServer::run() {
  serving_ = true;
  // Clears serving_ however run() is left, since stop() loops for as long as it is set.
  const struct Served {
    std::atomic<bool>& serving;
    ~Served() { serving = false; }
  } served{serving_};
  if (!instance_.valid() && !createInstance()) return;
  while (!stopping_) {
    serveConnection();
    // The next instance is made before the served one closes, so that the
    // name never vanishes: a writer that comes in between waits for it
    // instead of failing as if no tray client ran. The served instance,
    // disconnected, takes no writer meanwhile.
    const ScopedHandle served = std::move(instance_);
    if (!createInstance()) return;
  }
}

// The flag is set before the waking connection is made, so that run() finds it when it next tests
// its loop. stop() does not wait for run() to return.
void TrayPipeServer::stop() {
  stopping_ = true;
  // Wakes the wait for a writer with an empty connection, which is dropped;
  // while a connection is served the pipe is busy until it is done.
  while (serving_) {
    const ScopedHandle waker(CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                         SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    // One opened connection is enough to end the wait; run() may still be finishing at this point.
    if (waker.valid()) return;
    WaitNamedPipeW(name_.c_str(), kStopWaitMilliseconds);
  }
}

// Returns filled copies, made on the pipe's thread, so the balloon's handler thread does not read
// texts_.
TrayPipeServer::Balloon TrayPipeServer::balloonFor(bool success, const std::u16string& document,
                                                   const std::u16string& printer) const {
  const std::u16string& caption = success ? texts_.successBalloonCaption : texts_.failureBalloonCaption;
  const std::u16string& text = success ? texts_.successBalloonText : texts_.failureBalloonText;
  return {fillBalloonText(caption, document, printer), fillBalloonText(text, document, printer)};
}

// A message that cannot be decoded is dropped without a reply.
void TrayPipeServer::handle(const TrayMessage& message) {
  const std::optional<TrayRequest> request = decodeTrayRequest(message.data(), message.size());
  if (!request) return;
  switch (request->type) {
    case TRAY_REQUEST_SERVER_MESSAGES:
      // An exception let through here would leave run() and end the serving of the pipe.
      try {
        actions_.fetchServerMessages(request->text);
      } catch (const std::exception&) {
        // Nothing of that server's messages is acted on; the pipe goes on.
      }
      return;
    case TRAY_REQUEST_SERVER_UNREACHABLE:
      return showErrorBoxOnItsThread(regGetString(HKEY_LOCAL_MACHINE, kMachineKey, u"UnableToContactServerMessage"),
                                     kStringServerUnreachable);
    case TRAY_REQUEST_NO_SERVER_REPLY:
      return showErrorBoxOnItsThread(regGetString(HKEY_LOCAL_MACHINE, kMachineKey, u"NoServerReplyMessage"),
                                     kStringNoServerReply);
    case TRAY_REQUEST_NO_SERVICE_CONTACT:
      return showErrorBoxOnItsThread(u"", kStringNoServiceContact);
    case TRAY_REQUEST_NO_SPOOL_PATH:
      return showErrorBoxOnItsThread(u"", kStringNoSpoolPath);
    case TRAY_REQUEST_FOLLOW_PRINT_CHOICE:
      // The request is copied into the work, because the local one is gone once handle() returns,
      // possibly before the thread reads it.
      return startHandler([this, choice = *request] {
        actions_.chooseFollowPrintPrinter(choice.text, choice.serverJobUuid, choice.document);
      });
    case TRAY_REQUEST_JOB_SENT_BALLOON:
    case TRAY_REQUEST_JOB_NOT_SENT_BALLOON: {
      const bool success = request->type == TRAY_REQUEST_JOB_SENT_BALLOON;
      const Balloon balloon = balloonFor(success, request->document, request->printerName);
      return startHandler([this, balloon, success] { actions_.showBalloon(balloon.caption, balloon.text, success); });
    }
    // Added on the pipe's thread, so entries reach the list in the order their messages are
    // served, stamped with the time of handling in whole seconds.
    case TRAY_REQUEST_FOLLOW_PRINT_ENTRY:
      return actions_.addFollowPrintPrinter(utf8ToWide(request->printer.queueUuid), request->printer,
                                            static_cast<int64_t>(std::time(nullptr)));
    // Any decoded type without a case of its own is answered with the client address.
    default:
      return answerClientAddress();
  }
}

// Writes to instance_, which is still the connection being served: run() moves it away only after
// serveConnection() returns.
void TrayPipeServer::answerClientAddress() {
  std::u16string address;
  try {
    address = actions_.clientAddress();
  } catch (const std::exception&) {
    // No active remote session service: the writer gets an empty address.
  }
  const std::vector<uint8_t> reply = encodeTrayReplyText(address);
  DWORD written = 0;
  WriteFile(instance_.get(), reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
  // Waits until the writer has read the reply; the disconnect that follows would discard unread
  // bytes.
  FlushFileBuffers(instance_.get());
}

// A text configured in the registry wins, and an empty one falls back to the built-in string.
// Types that have no configurable text pass an empty string to get that fallback.
void TrayPipeServer::showErrorBoxOnItsThread(const std::u16string& configured, unsigned stringId) {
  const std::u16string text = configured.empty() ? loadResourceString(stringId) : configured;
  const std::u16string caption = loadResourceString(ids::kStringProductName);
  startHandler([this, text, caption] { actions_.showErrorBox(text, caption); });
}

void TrayPipeServer::startHandler(std::function<void()> work) { handlers_.start(std::move(work)); }

}  // namespace velmora::client
