// The tray client's pipe, reached by a real writer over the pipe stand-in
// as the service and the port monitors reach it.
#include "client/velmoraclient/tray_pipe_server.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/registry_helpers.h"
#include "common/tests/fake_tray_client.h"
#include "common/tray_pipe.h"

namespace {

using velmora::client::TrayPipeActions;
using velmora::client::TrayPipeServer;

constexpr DWORD kSession = 3;

// What the tray client was asked to do, in order, as one line each.
class Recorder {
 public:
  void add(std::u16string line) {
    // The server's handler threads add lines while the test thread waits in await, so the list is
    // changed and copied only under this lock.
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  // The first `count` lines, once they are there.
  std::vector<std::u16string> await(size_t count) {
    std::unique_lock lock(mutex_);
    // Lines that are already there end the wait at once. After 30 seconds it gives up and the
    // caller gets a shorter list, on which at() throws instead of reading past the end.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return lines_.size() >= count; });
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::u16string> lines_;
};

// Widens each char by itself, which is right for plain ASCII such as the job ids used here.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The tray client's pipe serving on a thread of the test, with actions
// that record what they were asked.
class ServingTrayPipe {
 public:
  // The session is registered for the current user before the pipe is made. The pipe instance
  // exists before the thread starts, so a writer can connect as soon as the constructor returns,
  // and a failure to create it throws while there is no thread to join yet.
  explicit ServingTrayPipe(std::u16string address = u"") : address_(std::move(address)) {
    traytest::addSession(kSession, getuid());
    if (!server_.createInstance()) throw std::runtime_error("no tray pipe");
    thread_ = std::thread([this] { server_.run(); });
  }
  ~ServingTrayPipe() {
    // Stopping has to come first, because join waits until run returns.
    server_.stop();
    thread_.join();
  }
  Recorder recorded;
  TrayPipeServer& server() { return server_; }

 private:
  // The actions capture this object and run on the server's threads; they touch only the locked
  // recorder and the address, which stays unchanged after construction.
  TrayPipeActions actions() {
    TrayPipeActions a;
    a.fetchServerMessages = [this](const std::u16string& server) { recorded.add(u"fetch " + server); };
    a.showErrorBox = [this](const std::u16string& text, const std::u16string& caption) {
      recorded.add(u"box " + caption + u": " + text);
    };
    a.showBalloon = [this](const std::u16string& caption, const std::u16string& text, bool success) {
      recorded.add(std::u16string(success ? u"balloon " : u"error balloon ") + caption + u": " + text);
    };
    a.chooseFollowPrintPrinter = [this](const std::u16string& queue, const std::string& job,
                                        const std::u16string& document) {
      recorded.add(u"choose " + queue + u" " + wide(job) + u" " + document);
    };
    a.addFollowPrintPrinter = [this](const std::u16string& queue, const FollowPrintPrinter& printer, int64_t stamp) {
      // The stamp differs from run to run, so it is reduced to a word that a fixed expected line
      // can contain.
      recorded.add(u"add " + queue + u" " + printer.printerName + (stamp > 1700000000 ? u" now" : u" long ago"));
    };
    a.clientAddress = [this] { return address_; };
    return a;
  }

  std::u16string address_;
  velmora::client::TrayClientState state_;
  // Declared after the address and the state, because its initializer refers to the state's texts
  // and calls actions(). Members are built in the order of their declaration.
  TrayPipeServer server_{kSession, nullptr, state_.redundancyTexts, actions()};
  std::thread thread_;
};

// Writes raw bytes to the session's pipe in one write, as a careless writer
// would.
void writeRaw(const std::vector<uint8_t>& bytes) {
  // Bypasses sendTrayPipeMessage, so that a test can send bytes the encoders would not produce.
  // The wait covers the time in which the pipe's instance is busy with an earlier writer.
  ASSERT_TRUE(WaitNamedPipeW(trayPipeName(kSession).c_str(), kTrayPipeBusyWaitMilliseconds)) << GetLastError();
  ScopedHandle pipe(CreateFileW(trayPipeName(kSession).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  ASSERT_TRUE(pipe.valid()) << GetLastError();
  DWORD written = 0;
  WriteFile(pipe.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Sends the type byte alone as the whole message. No value means that the exchange failed, which
// differs from an empty address.
std::optional<std::u16string> askAddress(uint8_t type) {
  std::vector<uint8_t> reply;
  if (!askTrayPipe(kSession, TrayMessage{type}, reply)) return std::nullopt;
  return decodeTrayReplyText(reply.data(), reply.size());
}

// Each message is sent by the real client function and compared with the one line its action
// records. Messages and expected lines match by index.
TEST(TrayPipeServer, DoesWhatEachMessageAsks) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmora", 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // The configured text replaces the wording of the box for TRAY_REQUEST_NO_SERVER_REPLY only; the
  // boxes before and after it keep theirs.
  ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmora", u"NoServerReplyMessage", u"Ask IT"));
  ServingTrayPipe tray;
  FollowPrintPrinter printer;
  printer.printerName = u"Floor 3";
  // This id is what the add action receives as its queue, so the expected line begins with "add
  // q-9".
  printer.queueUuid = "q-9";
  const TrayMessage messages[] = {
      encodeTrayRequest(TRAY_REQUEST_SERVER_MESSAGES, u"PrintServer1"),
      encodeTrayRequest(TRAY_REQUEST_SERVER_UNREACHABLE),
      encodeTrayRequest(TRAY_REQUEST_NO_SERVER_REPLY),
      encodeTrayRequest(TRAY_REQUEST_NO_SERVICE_CONTACT),
      encodeTrayJobBalloon(TRAY_REQUEST_JOB_SENT_BALLOON, u"report.pdf", u"Floor 2"),
      encodeTrayJobBalloon(TRAY_REQUEST_JOB_NOT_SENT_BALLOON, u"report.pdf", u"Floor 2"),
      encodeTrayFollowPrintChoice(u"q-1", "job-7", u"memo.txt"),
      encodeTrayFollowPrintEntry(printer),
  };
  const std::vector<std::u16string> expected = {
      u"fetch PrintServer1",
      u"box Velmora: Print failed, unable to contact Velmora server.",
      u"box Velmora: Ask IT",
      u"box Velmora: Velmora port monitor was unable to contact the Velmora client service on the local computer, "
      u"print failed. Contact your system administrator.\n(Error code: 12229)",
      u"balloon Print job sent to printer: The print job report.pdf has been sent to Floor 2",
      u"error balloon No contact with printer.: The print job report.pdf was not sent to Floor 2",
      u"choose q-1 job-7 memo.txt",
      u"add q-9 Floor 3 now",
  };
  // One at a time: the handler threads of boxes and balloons may otherwise
  // finish in any order.
  for (size_t i = 0; i < std::size(messages); ++i) {
    ASSERT_TRUE(sendTrayPipeMessage(kSession, messages[i])) << i;
    // With i messages already recorded, this waits for line i + 1 before the next message goes
    // out.
    EXPECT_EQ(tray.recorded.await(i + 1).at(i), expected[i]);
  }
}

TEST(TrayPipeServer, AnswersTheClientAddressForItsOwnAndUnnamedTypes) {
  {
    // The inner block ends this tray before the next one is created, since a session's pipe can be
    // served by one of them at a time.
    ServingTrayPipe tray;
    std::vector<uint8_t> reply;
    ASSERT_TRUE(askTrayPipe(kSession, encodeTrayRequest(TRAY_REQUEST_CLIENT_ADDRESS), reply));
    EXPECT_EQ(reply, (std::vector<uint8_t>{18, 2, 0, 0, 0, 0, 0}));  // empty: not a remote session
  }
  ServingTrayPipe tray(u"10.20.30.40");
  // All four type bytes get the address, 200 included, so a request of an unknown type is answered
  // rather than dropped.
  for (uint8_t type : {11, 4, 5, 200}) EXPECT_EQ(askAddress(type), u"10.20.30.40") << int(type);
}

TEST(TrayPipeServer, DropsMessagesThatAreTooLongOrCut) {
  ServingTrayPipe tray(u"next");
  // The first byte is a valid request type that would show an error box, so the message can only
  // be dropped for its length.
  std::vector<uint8_t> tooLong(1001, 0);
  tooLong[0] = TRAY_REQUEST_SERVER_UNREACHABLE;
  writeRaw(tooLong);
  TrayMessage cut = encodeTrayFollowPrintChoice(u"q-1", "job-7", u"memo.txt");
  // Taking off the last three bytes leaves a known type whose final text ends too early.
  cut.resize(cut.size() - 3);
  writeRaw(cut);
  writeRaw({});
  // The pipe serves in order: once the next writer has its answer, the
  // earlier messages were read and dropped without any action.
  EXPECT_EQ(askAddress(TRAY_REQUEST_CLIENT_ADDRESS), u"next");
  // The marker is the first line the recorder may hold: an action of any earlier message would
  // stand before it or beside it and break the comparison.
  sendTrayPipeMessage(kSession, encodeTrayRequest(TRAY_REQUEST_SERVER_MESSAGES, u"marker"));
  EXPECT_EQ(tray.recorded.await(1), std::vector<std::u16string>{u"fetch marker"});
}

// The pipe belongs to the first server while that one lives. The second fails at createInstance,
// before it could run, and writers still reach the first.
TEST(TrayPipeServer, ASecondTrayClientOfTheSessionCannotServe) {
  ServingTrayPipe first(u"first");
  velmora::client::TrayClientState state;
  TrayPipeServer second(kSession, nullptr, state.redundancyTexts, {});
  EXPECT_FALSE(second.createInstance());
  EXPECT_EQ(askAddress(TRAY_REQUEST_CLIENT_ADDRESS), u"first");
}

}  // namespace
