/*
 * Checks who may talk to whom over the tray pipe, using real pipes and real processes. The first
 * tests start children that switch to another user, so they need root; the child's exit code
 * carries the outcome back to the parent. The later ones run a fake tray client inside the test
 * process and look at waiting, size limits and replies. A pipe is found by its session number, so
 * the tests use separate numbers and the table tests take a new one for each row.
 */
#include "common/tray_pipe.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "common/tests/fake_tray_client.h"
#include "support/child_process.h"
#include "support/temp_machine_root.h"

namespace {

constexpr uint32_t kNobody = 65534;

// Falls back to user id 1 when the system has no daemon account.
uint32_t daemonUid() {
  passwd* entry = getpwnam("daemon");
  return entry ? entry->pw_uid : 1;
}

// Lets processes of other users into the test's private machine root.
void openMachineRootToOtherUsers() {
  namespace fs = std::filesystem;
  // Execute permission on a directory allows passing through it but not listing it. The option
  // adds to the existing permissions and replaces none.
  fs::permissions(testsupport::machineRootPath(), fs::perms::others_exec | fs::perms::group_exec,
                  fs::perm_options::add);
}

// The group has to change first: once the user id is given up, the process may no longer change
// its group. For uid 0 nothing is done, because the child already runs as root.
bool becomeUser(uint32_t uid) { return uid == 0 || (setgid(uid) == 0 && setuid(uid) == 0); }

// Waits until the child's pipe for the session exists.
void awaitTrayPipe(DWORD sessionId) {
  const std::u16string name = trayPipeName(sessionId);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // WaitNamedPipeW fails at once while no such pipe exists, so the loop polls every millisecond
  // for up to 30 seconds.
  while (!WaitNamedPipeW(name.c_str(), NMPWAIT_USE_DEFAULT_WAIT)) {
    // A fatal failure leaves only this function. The calling test goes on and reports its own
    // failures as well.
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the tray pipe never appeared";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A tray client of user args[1] for session args[0]: serves one connection;
// exits with the size of the message it read (0: none).
TEST_CHILD_ROLE(tray_server_as) {
  const DWORD session = static_cast<DWORD>(std::stoul(args.at(0)));
  // The user must change before the pipe is created, so that the pipe is served by that user.
  // Codes 200 and 201 cannot be mistaken for the sizes 0 and 1 that the parent expects.
  if (!becomeUser(static_cast<uint32_t>(std::stoul(args.at(1))))) return 200;
  HANDLE pipe = traytest::createTrayPipe(session);
  if (pipe == INVALID_HANDLE_VALUE) return 201;
  const TrayMessage message = traytest::serveOneConnection(pipe);
  CloseHandle(pipe);
  return static_cast<int>(message.size());
}

TEST(TrayPipeWriter, WritesOnlyToAPipeServedByTheSessionsUser) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to start tray clients of other users";
  openMachineRootToOtherUsers();
  struct Case {
    const char* what;
    std::optional<uint32_t> sessionUser;  // nothing: no one is logged on in the session
    uint32_t serverUser;
    bool written;
  };
  // The second row is the telling one: even a server running as root is refused when it is not the
  // user of the session.
  const Case cases[] = {
      {"the session's own user", kNobody, kNobody, true},
      {"the service's account posing as the user", kNobody, 0, false},
      {"another user", daemonUid(), kNobody, false},
      {"a session without a user", std::nullopt, 0, false},
  };
  DWORD session = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++session;
    // A session without a user is simply never registered.
    if (c.sessionUser) traytest::addSession(session, *c.sessionUser);
    testsupport::ChildProcess server("tray_server_as", {std::to_string(session), std::to_string(c.serverUser)});
    // Without this wait the message could be sent before the pipe exists, and the call would fail
    // with ERROR_FILE_NOT_FOUND instead of reaching the check of the server.
    awaitTrayPipe(session);
    const bool sent = sendTrayPipeMessage(session, encodeTrayRequest(TRAY_REQUEST_NO_SERVICE_CONTACT));
    EXPECT_EQ(sent, c.written);
    if (!c.written) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    // The request is a single byte, so the child exits with 1 if it arrived. An exit code of 0
    // proves that a refused server saw nothing of the message.
    EXPECT_EQ(server.wait(), c.written ? 1 : 0);
  }
}

// A tray client of user args[1] for session args[0]: exits 1 when it admits
// its one writer, 0 when not.
TEST_CHILD_ROLE(tray_reader_as) {
  const DWORD session = static_cast<DWORD>(std::stoul(args.at(0)));
  if (!becomeUser(static_cast<uint32_t>(std::stoul(args.at(1))))) return 200;
  HANDLE pipe = traytest::createTrayPipe(session);
  if (pipe == INVALID_HANDLE_VALUE) return 201;
  // ERROR_PIPE_CONNECTED means that the client connected between the creation of the pipe and this
  // call, which is as good as success.
  if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 202;
  const bool admitted = trayPipeAdmitsWriter(pipe);
  uint8_t buffer[1000];
  DWORD got = 0;
  // The byte is read whatever the verdict was, so the writer's message is taken before the pipe
  // closes.
  ReadFile(pipe, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(pipe);
  return admitted ? 1 : 0;
}

// Writes one byte to the session's pipe without any check of the server.
bool writeUnchecked(DWORD session) {
  const std::u16string name = trayPipeName(session);
  // The identification level lets the server learn who the client is without being able to act in
  // its name.
  HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  const uint8_t type = TRAY_REQUEST_SERVER_UNREACHABLE;
  DWORD written = 0;
  const BOOL ok = WriteFile(pipe, &type, 1, &written, nullptr);
  CloseHandle(pipe);
  return ok && written == 1;
}

// A process of its own is needed here because giving up root cannot be undone: the test itself
// could not return to user 0 for the next row.
TEST_CHILD_ROLE(unchecked_writer_as) {
  const DWORD session = static_cast<DWORD>(std::stoul(args.at(0)));
  if (!becomeUser(static_cast<uint32_t>(std::stoul(args.at(1))))) return 200;
  return writeUnchecked(session) ? 0 : 1;
}

TEST(TrayPipeReader, AdmitsTheSystemAccountAndItsOwnUserOnly) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to start processes of other users";
  openMachineRootToOtherUsers();
  struct Case {
    const char* what;
    uint32_t readerUser;
    uint32_t writerUser;
    bool admitted;
  };
  // The last row shows that a reader running as the system account does not admit everybody: an
  // ordinary user is still refused.
  const Case cases[] = {
      {"its own user", kNobody, kNobody, true},
      {"the system account", kNobody, 0, true},
      {"another user", kNobody, daemonUid(), false},
      {"another user of a tray client that runs as the system account", 0, daemonUid(), false},
  };
  DWORD session = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++session;
    testsupport::ChildProcess reader("tray_reader_as", {std::to_string(session), std::to_string(c.readerUser)});
    awaitTrayPipe(session);
    // The test process is user 0 already and writes directly. Any other writer needs a child that
    // changes its user.
    if (c.writerUser == 0)
      EXPECT_TRUE(writeUnchecked(session));
    else
      EXPECT_EQ(testsupport::runChild("unchecked_writer_as", {std::to_string(session), std::to_string(c.writerUser)}),
                0);
    // The writing succeeds in each row, so admission is decided by the reader alone and shows only
    // in its exit code. A setup error (200 to 202) matches neither value.
    EXPECT_EQ(reader.wait(), c.admitted ? 1 : 0);
  }
}

// The remaining cases talk to a tray client of this process: its session's
// user is the test's own account.
class TrayPipeWriterLocal : public ::testing::Test {
 protected:
  static constexpr DWORD kSession = 7;
  // Runs before each test: without a user registered for the session, the writer would refuse the
  // tray client.
  void SetUp() override { traytest::addSession(kSession, static_cast<uint32_t>(geteuid())); }
};

TEST_F(TrayPipeWriterLocal, ABusyTrayClientIsWaitedForThenWritten) {
  // Two connections are served: the holder's and then that of the sending thread.
  traytest::FakeTrayClient tray(kSession, 2);
  // The first writer holds the only instance until it has written.
  const std::u16string name = trayPipeName(kSession);
  HANDLE holder = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  bool sent = false;
  std::thread writer(
      [&] { sent = sendTrayPipeMessage(kSession, encodeTrayRequest(TRAY_REQUEST_NO_SERVER_REPLY), 60000); });
  const uint8_t first = TRAY_REQUEST_NO_SERVICE_CONTACT;
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(holder, &first, 1, &written, nullptr));
  CloseHandle(holder);
  // The join comes before sent is read, so the two threads never use it at the same time.
  writer.join();
  EXPECT_TRUE(sent);
  // The holder's message comes first whether the thread tried before or after the holder closed,
  // since the holder had the only instance from the start.
  EXPECT_EQ(tray.messages(),
            (std::vector<TrayMessage>{{TRAY_REQUEST_NO_SERVICE_CONTACT}, {TRAY_REQUEST_NO_SERVER_REPLY}}));
}

TEST_F(TrayPipeWriterLocal, ATrayClientBusyBeyondTheWaitIsGivenUp) {
  traytest::FakeTrayClient tray(kSession, 1);
  const std::u16string name = trayPipeName(kSession);
  HANDLE holder = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  // The holder keeps the pipe for the whole 20 ms, so the wait has to run out.
  EXPECT_FALSE(sendTrayPipeMessage(kSession, encodeTrayRequest(TRAY_REQUEST_NO_SERVER_REPLY), 20));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  const uint8_t first = TRAY_REQUEST_NO_SERVICE_CONTACT;
  DWORD written = 0;
  // The holder still writes, which completes the one connection that the fake client serves.
  ASSERT_TRUE(WriteFile(holder, &first, 1, &written, nullptr));
  CloseHandle(holder);
  EXPECT_EQ(tray.messages(), (std::vector<TrayMessage>{{TRAY_REQUEST_NO_SERVICE_CONTACT}}));
}

TEST_F(TrayPipeWriterLocal, AMessageLongerThanTheTrayClientReadsIsNotSent) {
  traytest::FakeTrayClient tray(kSession, 1);
  // Type 6 with empty wide texts is 18 bytes plus the job UUID's length.
  EXPECT_FALSE(sendTrayPipeMessage(kSession, encodeTrayFollowPrintChoice(u"", std::string(983, 'j'), u"")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // 18 + 982 = 1000 bytes is the longest message accepted, and 18 + 983 = 1001 was refused above.
  // The fake client serves one connection and receives this message alone, so the refused one did
  // not use it up.
  const TrayMessage largest = encodeTrayFollowPrintChoice(u"", std::string(982, 'j'), u"");
  ASSERT_EQ(largest.size(), kTrayMessageMaxBytes);
  EXPECT_TRUE(sendTrayPipeMessage(kSession, largest));
  EXPECT_EQ(tray.messages(), std::vector<TrayMessage>{largest});
}

TEST_F(TrayPipeWriterLocal, AskingReadsTheTrayClientsReply) {
  traytest::FakeTrayClient tray(kSession, 1, encodeTrayReplyText(u"10.1.2.3"));
  std::vector<uint8_t> reply;
  // Stops the test on failure, because the reply is decoded next.
  ASSERT_TRUE(askTrayPipe(kSession, encodeTrayRequest(TRAY_REQUEST_CLIENT_ADDRESS), reply));
  EXPECT_EQ(decodeTrayReplyText(reply.data(), reply.size()), std::optional<std::u16string>(u"10.1.2.3"));
  EXPECT_EQ(tray.messages(), std::vector<TrayMessage>{{TRAY_REQUEST_CLIENT_ADDRESS}});
}

TEST(TrayPipeWriterMissing, ASessionWithoutATrayClientFailsAtOnce) {
  ScopedHandle pipe;
  // A missing pipe is not waited for, unlike a busy one. The handle passed in stays invalid, so
  // there is nothing for the caller to close.
  EXPECT_FALSE(openTrayPipeAndWrite(9, encodeTrayRequest(TRAY_REQUEST_NO_SERVICE_CONTACT), pipe));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(pipe.valid());
}

}  // namespace
