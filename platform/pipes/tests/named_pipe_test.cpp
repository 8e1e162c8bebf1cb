// Named pipes between real processes: each behaviour with its Win32 error.
#include <windows.h>

#include <platform/identity.h>
#include <platform/pipe_identity.h>
#include <platform/text.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_machine_root.h"

namespace {

// Drives the Win32 named pipe calls between processes: the test usually holds one end while a
// child role, started by name, holds the other and reports through its exit code, 0 when it saw
// what it expected. A test creates an instance or starts a server role, opens or connects,
// exchanges text through writeText, readMessage and readOnce, and then waits for the child. Where
// a client may arrive first, ConnectNamedPipe failing with ERROR_PIPE_CONNECTED counts as
// connected. Handles close with their scope, and that close is often the event the other end is
// waiting for, so scopes and declaration order matter.
std::u16string pipePath(const std::string& name) { return u"\\\\.\\pipe\\" + platform::toUtf16(name); }

// Owns one HANDLE and closes it once; copying is deleted because two owners would close the same
// handle twice. INVALID_HANDLE_VALUE is the empty state, which is what CreateNamedPipeW and
// CreateFileW return on failure, so their results can be wrapped unchecked.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  // Closes early when a test needs the end gone before the scope ends. The handle is then marked
  // invalid, so the destructor or a second reset does nothing.
  void reset() {
    if (valid()) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

// An openMode of 0 stands for duplex here, so a real access of 0 can't be passed through this
// helper. The caller owns the raw result, and a failure leaves its code in GetLastError.
HANDLE createServer(const std::string& name, DWORD maxInstances = PIPE_UNLIMITED_INSTANCES, DWORD openMode = 0,
                    DWORD pipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE) {
  return CreateNamedPipeW(pipePath(name).c_str(), (openMode ? openMode : PIPE_ACCESS_DUPLEX), pipeMode, maxInstances,
                          4096, 4096, 0, nullptr);
}

// A single try without waiting, so tests can check the error of a busy or absent pipe.
// SECURITY_IDENTIFICATION lets the server learn who the client is without acting on objects as
// that client.
HANDLE openClient(const std::string& name, DWORD access = GENERIC_READ | GENERIC_WRITE) {
  return CreateFileW(pipePath(name).c_str(), access, 0, nullptr, OPEN_EXISTING,
                     SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
}

// Opens the pipe as the system's clients do: waiting while it is busy, and
// (for a server that is still starting) while it does not exist yet.
HANDLE openWhenServed(const std::string& name) {
  for (;;) {
    HANDLE h = openClient(name);
    if (h != INVALID_HANDLE_VALUE) return h;
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_BUSY) {
      // The result is ignored on purpose: success only means that an instance was listening at
      // that moment, and another client may take it first. The next openClient decides, and
      // reports the error if the server has gone meanwhile.
      WaitNamedPipeW(pipePath(name).c_str(), NMPWAIT_WAIT_FOREVER);
    } else if (error == ERROR_FILE_NOT_FOUND) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      return INVALID_HANDLE_VALUE;
    }
  }
}

// Waits until a server process has created its first instance.
void waitForServer(const std::string& name) {
  // WaitNamedPipeW fails at once when the name has no instance, even with NMPWAIT_WAIT_FOREVER, so
  // the waiting for a server still starting is done by this loop. It takes no connection, so the
  // instance stays free for a client.
  while (!WaitNamedPipeW(pipePath(name).c_str(), NMPWAIT_WAIT_FOREVER))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// One call makes one WriteFile, hence one message on a message-type pipe, also for empty text,
// where 0 bytes written equals the size 0. A short write counts as failure.
bool writeText(HANDLE h, const std::string& text) {
  DWORD written = 0;
  return WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

// Reads one message whole, in pieces of `piece` bytes.
bool readMessage(HANDLE h, std::string* message, DWORD piece = 4096) {
  message->clear();
  std::string buffer(piece, '\0');
  for (;;) {
    DWORD got = 0;
    const BOOL ok = ReadFile(h, buffer.data(), piece, &got, nullptr);
    // Appended before ok is looked at, since a read failing with ERROR_MORE_DATA has still
    // delivered bytes. With 4096-byte pieces a message of 10000 arrives as 4096, 4096 and 1808
    // bytes, the first two from failing calls.
    message->append(buffer.data(), got);
    // In message read mode success marks the end of the message. In byte read mode, which the
    // client roles keep, the first successful read ends the loop, so their replies have to fit in
    // one read.
    if (ok) return true;
    if (GetLastError() != ERROR_MORE_DATA) return false;
  }
}

// The outcome of one ReadFile. The bytes can be non-empty although ok is FALSE, as with
// ERROR_MORE_DATA, so tests compare the three fields separately.
struct ReadResult {
  BOOL ok;
  DWORD error;
  std::string bytes;
};

ReadResult readOnce(HANDLE h, DWORD size) {
  std::string buffer(size, '\0');
  DWORD got = 0;
  // Clears what an earlier call left behind, so the error reported for a failing read comes from
  // this read.
  SetLastError(ERROR_SUCCESS);
  const BOOL ok = ReadFile(h, buffer.data(), size, &got, nullptr);
  // Only the first got bytes are returned, as the rest of the buffer is zero fill. Braced
  // initializers run left to right, so GetLastError is taken before substr allocates.
  return {ok, ok ? static_cast<DWORD>(ERROR_SUCCESS) : GetLastError(), buffer.substr(0, got)};
}

// A server that writes the messages "hello", "" and "0123456789" to its one
// client and closes.
TEST_CHILD_ROLE(message_writer) {
  Handle server(createServer(args[0]));
  if (!server.valid()) return 10;
  // The instance can be opened from its creation on, so a client may be there before this call. It
  // then returns FALSE with ERROR_PIPE_CONNECTED, which is a usable connection.
  const BOOL connected = ConnectNamedPipe(server.get(), nullptr);
  if (!connected && GetLastError() != ERROR_PIPE_CONNECTED) return 11;
  for (const char* m : {"hello", "", "0123456789"})
    if (!writeText(server.get(), m)) return 12;
  // Flushing waits until the client has read everything, so the instance closes on return with no
  // message still unread. Code 13 tells a failed flush from a failed write.
  return FlushFileBuffers(server.get()) ? 0 : 13;
}

TEST(NamedPipe, MessageReadModeKeepsBoundariesAndReportsMoreData) {
  testsupport::ChildProcess server("message_writer", {"Boundaries"});
  // Names compare without regard to case.
  Handle client(openWhenServed("bOUNDARIES"));
  ASSERT_TRUE(client.valid()) << GetLastError();
  // A client handle starts in byte read mode even on a message-type pipe. Without this switch the
  // first 3-byte read would succeed instead of reporting ERROR_MORE_DATA.
  DWORD mode = PIPE_READMODE_MESSAGE;
  ASSERT_TRUE(SetNamedPipeHandleState(client.get(), &mode, nullptr, nullptr));

  const struct {
    DWORD size;
    BOOL ok;
    DWORD error;
    const char* bytes;
  } reads[] = {
      {3, FALSE, ERROR_MORE_DATA, "hel"},  // the rest stays for the next read
      {10, TRUE, ERROR_SUCCESS, "lo"},     // never runs into the next message
      {10, TRUE, ERROR_SUCCESS, ""},       // an empty message is one read of 0 bytes
      {10, TRUE, ERROR_SUCCESS, "0123456789"},
      {10, FALSE, ERROR_BROKEN_PIPE, ""},  // the server has closed
  };
  // The rows share one handle and each starts where the one before stopped, so their order is part
  // of the test. After a mismatch the later rows may fail as well.
  for (const auto& expected : reads) {
    const auto result = readOnce(client.get(), expected.size);
    EXPECT_EQ(result.ok, expected.ok) << expected.bytes;
    EXPECT_EQ(result.error, expected.error) << expected.bytes;
    EXPECT_EQ(result.bytes, expected.bytes);
  }
  EXPECT_EQ(server.wait(), 0);
}

TEST(NamedPipe, ClientStartsInByteReadModeWithoutMoreData) {
  testsupport::ChildProcess server("message_writer", {"ByteRead"});
  Handle client(openWhenServed("ByteRead"));
  ASSERT_TRUE(client.valid()) << GetLastError();
  auto first = readOnce(client.get(), 3);
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.bytes, "hel");
  // The pipe is still of message type, so a read in byte mode stops where a message ends: asked
  // for 100 bytes it returns "lo", not "lo0123456789", and the empty message is again a read of
  // its own.
  EXPECT_EQ(readOnce(client.get(), 100).bytes, "lo");
  EXPECT_EQ(readOnce(client.get(), 100).bytes, "");
  EXPECT_EQ(readOnce(client.get(), 100).bytes, "0123456789");
  EXPECT_EQ(server.wait(), 0);
}

// Letters follow the position, so misplaced pieces show up: 4096 leaves 14 when divided by 26, so
// the second 4096-byte piece starts with 'o' where the first starts with 'a'.
std::string patternOf(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// A client that sends one request of args[1] bytes and expects its length
// back as the reply.
TEST_CHILD_ROLE(long_request_client) {
  Handle client(openWhenServed(args[0]));
  if (!client.valid()) return 10;
  const size_t size = std::stoul(args[1]);
  if (!writeText(client.get(), patternOf(size))) return 11;
  std::string reply;
  if (!readMessage(client.get(), &reply)) return 12;
  // The server answers with the length it read, so 1000000 bytes sent must come back as the text
  // "1000000". A request cut into several messages would give a smaller number.
  return reply == std::to_string(size) ? 0 : 13;
}

TEST(NamedPipe, LongRequestIsReadWholeByRepeatedReads) {
  Handle server(createServer("Long"));
  ASSERT_TRUE(server.valid()) << GetLastError();
  // Longer than the buffers, and longer than a socket takes in one record.
  for (const size_t size : {10000, 1000000}) {
    testsupport::ChildProcess client("long_request_client", {"Long", std::to_string(size)});
    // Both rounds use the same instance. The second client may start before this call makes the
    // instance listen again; it then finds the pipe busy and waits in openWhenServed.
    const BOOL connected = ConnectNamedPipe(server.get(), nullptr);
    ASSERT_TRUE(connected || GetLastError() == ERROR_PIPE_CONNECTED);
    std::string request;
    ASSERT_TRUE(readMessage(server.get(), &request));
    EXPECT_EQ(request, patternOf(size));
    EXPECT_TRUE(writeText(server.get(), std::to_string(request.size())));
    // Disconnecting throws away what the client hasn't read yet, so the flush has to come first or
    // the reply could be lost.
    EXPECT_TRUE(FlushFileBuffers(server.get()));
    EXPECT_TRUE(DisconnectNamedPipe(server.get()));
    EXPECT_EQ(client.wait(), 0);
  }
}

// A server that holds the first instance until it is killed.
TEST_CHILD_ROLE(first_instance_holder) {
  Handle server(CreateNamedPipeW(pipePath(args[0]).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0,
                                 nullptr));
  if (!server.valid()) return 10;
  // The role doesn't return, so the destructor of its Handle doesn't run and killing it leaves the
  // instance's files behind. The loop is there because pause returns after a handled signal.
  for (;;) pause();
}

// Apart from the first-instance flag the settings equal the defaults of createServer, so instances
// made by that helper can join the name later.
HANDLE createFirstInstance(const std::string& name) {
  return CreateNamedPipeW(pipePath(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}

TEST(NamedPipe, FirstInstanceIsRefusedWhileAnotherProcessServesTheName) {
  testsupport::ChildProcess holder("first_instance_holder", {"First"});
  // Without this wait the test might create the first instance itself, before the child does, and
  // the refusal below would not happen.
  waitForServer("First");

  EXPECT_EQ(createFirstInstance("FIRST"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // A later instance of the same kind may join; one of another kind may not.
  Handle second(createServer("First"));
  EXPECT_TRUE(second.valid()) << GetLastError();
  // A limit of 4 differs from the PIPE_UNLIMITED_INSTANCES of the existing instances, so this one
  // is of another kind and is refused although there is room for it.
  EXPECT_EQ(createServer("First", 4), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // This process's own instance would keep the name in use, and the first-instance call at the end
  // would be refused because of it rather than because of the killed server.
  second.reset();

  // A killed server leaves its files behind; they must not hold the name.
  holder.kill();
  // The lock on the instance file goes when the process has ended, and that is what marks the
  // instance as dead. Waiting here makes sure of it before the name is taken again.
  holder.wait();
  Handle mine(createFirstInstance("First"));
  EXPECT_TRUE(mine.valid()) << GetLastError();
}

// A client that connects and waits for the server to end the connection;
// the exit code tells how its read ended.
TEST_CHILD_ROLE(waiting_client) {
  Handle client(openWhenServed(args[0]));
  if (!client.valid()) return 10;
  const auto result = readOnce(client.get(), 16);
  // Only a broken pipe counts as the expected end. Receiving data, or failing with another error,
  // gives 11, while 10 means that the pipe could not be opened.
  return !result.ok && result.error == ERROR_BROKEN_PIPE ? 0 : 11;
}

// A client that waits for a free instance and sends one message.
TEST_CHILD_ROLE(patient_client) {
  Handle client(openWhenServed(args[0]));
  return client.valid() && writeText(client.get(), "next") ? 0 : 10;
}

TEST(NamedPipe, BusyWhileTheOnlyInstanceIsTakenAndWaitNamedPipeWaitsForIt) {
  Handle server(createServer("Busy", 1));
  ASSERT_TRUE(server.valid()) << GetLastError();
  testsupport::ChildProcess first("waiting_client", {"Busy"});
  const BOOL connected = ConnectNamedPipe(server.get(), nullptr);
  ASSERT_TRUE(connected || GetLastError() == ERROR_PIPE_CONNECTED);

  EXPECT_EQ(openClient("Busy"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
  EXPECT_EQ(createServer("Busy", 1), INVALID_HANDLE_VALUE);  // the one instance allowed exists
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
  EXPECT_FALSE(WaitNamedPipeW(pipePath("Busy").c_str(), 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  // This value takes the default timeout given at creation. createServer passes 0, which stands
  // for the system's default, so the call waits briefly and then times out like the explicit 1 ms
  // above.
  EXPECT_FALSE(WaitNamedPipeW(pipePath("Busy").c_str(), NMPWAIT_USE_DEFAULT_WAIT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));

  // Started while the instance is taken, so it has to wait through the rest of the busy period and
  // gets its turn at the second ConnectNamedPipe.
  testsupport::ChildProcess next("patient_client", {"Busy"});
  // Ends the first client's blocked read with ERROR_BROKEN_PIPE, which is what turns that child's
  // exit code into 0.
  EXPECT_TRUE(DisconnectNamedPipe(server.get()));
  EXPECT_EQ(first.wait(), 0);
  // Disconnected is not listening: until the next ConnectNamedPipe the
  // instance serves nobody.
  EXPECT_EQ(openClient("Busy"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));

  // Makes the instance listen again. Whether the waiting client gets in during the call or just
  // before it starts to wait, the result is a connection to "next".
  const BOOL reconnected = ConnectNamedPipe(server.get(), nullptr);
  ASSERT_TRUE(reconnected || GetLastError() == ERROR_PIPE_CONNECTED);
  std::string message;
  EXPECT_TRUE(readMessage(server.get(), &message));
  EXPECT_EQ(message, "next");
  EXPECT_EQ(next.wait(), 0);
}

// A client that connects, sends one message and leaves.
TEST_CHILD_ROLE(hit_and_run_client) {
  // Opens without waiting, since an instance listens from its creation and the test has already
  // made one. Not finding it is a failure here.
  Handle client(openClient(args[0]));
  return client.valid() && writeText(client.get(), "bye") ? 0 : 10;
}

TEST(NamedPipe, ServerEndErrorsFollowTheConnectionState) {
  Handle server(createServer("States"));
  ASSERT_TRUE(server.valid()) << GetLastError();
  // Before a client has come, a read fails at once instead of blocking, and the error tells this
  // state apart from a client that has left or was disconnected.
  EXPECT_EQ(readOnce(server.get(), 8).error, static_cast<DWORD>(ERROR_PIPE_LISTENING));
  EXPECT_FALSE(DisconnectNamedPipe(server.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));

  // The client came and went before ConnectNamedPipe: connected all the same,
  // and its message is there to read.
  ASSERT_EQ(testsupport::runChild("hit_and_run_client", {"States"}), 0);
  EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
  EXPECT_EQ(readOnce(server.get(), 8).bytes, "bye");
  // The client is gone: reads see a broken pipe, writes no reader, and the
  // process gets no SIGPIPE.
  EXPECT_EQ(readOnce(server.get(), 8).error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
  DWORD written = 0;
  EXPECT_FALSE(WriteFile(server.get(), "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));

  // A client that has left doesn't free the instance by itself. This call still succeeds and moves
  // it from broken to not connected, which is why the same read and write now give another error.
  EXPECT_TRUE(DisconnectNamedPipe(server.get()));
  EXPECT_EQ(readOnce(server.get(), 8).error, static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
  EXPECT_FALSE(WriteFile(server.get(), "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
  EXPECT_FALSE(DisconnectNamedPipe(server.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
}

// A server that answers one client and closes its instance.
TEST_CHILD_ROLE(closing_server) {
  Handle server(createServer(args[0]));
  if (!server.valid()) return 10;
  const BOOL connected = ConnectNamedPipe(server.get(), nullptr);
  if (!connected && GetLastError() != ERROR_PIPE_CONNECTED) return 11;
  std::string request;
  // There is no flush: the instance closes right after the write, so the client's test can check
  // that an unread reply outlives the server's end.
  if (!readMessage(server.get(), &request) || !writeText(server.get(), "reply")) return 12;
  return 0;
}

TEST(NamedPipe, ClientEndSeesTheServerClose) {
  testsupport::ChildProcess server("closing_server", {"Closing"});
  Handle client(openWhenServed("Closing"));
  ASSERT_TRUE(client.valid()) << GetLastError();
  ASSERT_TRUE(writeText(client.get(), "request"));
  // Waiting for the exit before reading guarantees that the server's end is closed by then, so the
  // reply is read from a connection whose other side is gone.
  EXPECT_EQ(server.wait(), 0);
  // What the server wrote before it closed is still read.
  EXPECT_EQ(readOnce(client.get(), 64).bytes, "reply");
  EXPECT_EQ(readOnce(client.get(), 64).error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
  DWORD written = 0;
  EXPECT_FALSE(WriteFile(client.get(), "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
}

TEST(NamedPipe, NotFoundWithoutALiveServer) {
  {
    // The inner scope closes the only instance, so the name has been served and is free again
    // before the checks below.
    Handle closed(createServer("Closed"));
    ASSERT_TRUE(closed.valid());
  }
  testsupport::ChildProcess killed("first_instance_holder", {"Killed"});
  waitForServer("Killed");
  killed.kill();
  killed.wait();

  for (const char* name : {"NeverCreated", "Closed", "Killed"}) {
    EXPECT_EQ(openClient(name), INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << name;
    // Waiting forever applies to busy instances. With no live instance the call must fail at once,
    // and a wrong implementation would hang here.
    EXPECT_FALSE(WaitNamedPipeW(pipePath(name).c_str(), NMPWAIT_WAIT_FOREVER)) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << name;
  }
}

TEST(NamedPipe, CreationArgumentsAreChecked) {
  // Each row breaks one rule of an otherwise valid call. For example 256 is just above 255, the
  // value of PIPE_UNLIMITED_INSTANCES, and a byte-type pipe can't be read in message mode.
  const struct {
    const char16_t* path;
    DWORD openMode;
    DWORD pipeMode;
    DWORD maxInstances;
    DWORD error;
  } cases[] = {
      {u"\\\\.\\notapipe\\x", PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, ERROR_INVALID_NAME},
      {u"\\\\.\\pipe\\", PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, ERROR_INVALID_NAME},
      {u"\\\\.\\pipe\\x", 0, PIPE_TYPE_MESSAGE, 1, ERROR_INVALID_PARAMETER},
      {u"\\\\.\\pipe\\x", PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 0, ERROR_INVALID_PARAMETER},
      {u"\\\\.\\pipe\\x", PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 256, ERROR_INVALID_PARAMETER},
      {u"\\\\.\\pipe\\x", PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_MESSAGE, 1, ERROR_INVALID_PARAMETER},
  };
  // Calls CreateNamedPipeW itself, because createServer would turn the openMode 0 of the third row
  // into duplex and the error would not appear.
  for (const auto& c : cases) {
    EXPECT_EQ(CreateNamedPipeW(c.path, c.openMode, c.pipeMode, c.maxInstances, 0, 0, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error) << platform::toUtf8(c.path);
  }
}

TEST(NamedPipe, DirectionsOfTheServerBindTheClient) {
  Handle inbound(createServer("Inbound", 1, PIPE_ACCESS_INBOUND));
  ASSERT_TRUE(inbound.valid());
  // Inbound means from client to server, so a client may write but not read. Asking for both is
  // refused as a whole, not reduced to writing.
  EXPECT_EQ(openClient("Inbound", GENERIC_READ | GENERIC_WRITE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The refused open must not have used up the single instance, or this one would find the pipe
  // busy. It also goes through the narrow-character call and a name in lower case.
  Handle writer(CreateFileA("\\\\.\\pipe\\inbound", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(writer.valid()) << GetLastError();
  EXPECT_EQ(readOnce(writer.get(), 4).error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  DWORD written = 0;
  EXPECT_FALSE(WriteFile(inbound.get(), "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(NamedPipe, ClosingTheInstanceEndsAConnectNamedPipeStillWaiting) {
  // Kept as a raw handle because the test closes it while another thread is using it, which a
  // scoped owner would do too late.
  HANDLE server = createServer("Abandoned");
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  BOOL connected = TRUE;
  DWORD error = ERROR_SUCCESS;
  std::thread waiting([&] {
    connected = ConnectNamedPipe(server, nullptr);
    // The last error belongs to the thread, so it has to be fetched here and not after the join.
    // The join also makes both results visible to the test.
    error = GetLastError();
  });
  // Give the thread the time to block; had it not, it finds the handle closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(CloseHandle(server));
  waiting.join();
  EXPECT_FALSE(connected);
  // Either outcome is right: a wait that was already blocking ends as a broken pipe, and a call
  // that came after the close finds an invalid handle.
  EXPECT_TRUE(error == ERROR_BROKEN_PIPE || error == ERROR_INVALID_HANDLE) << error;
  EXPECT_EQ(openClient("Abandoned"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A server that tells its client what it learnt of it: pid and uid.
TEST_CHILD_ROLE(identity_server) {
  Handle server(createServer(args[0]));
  if (!server.valid()) return 10;
  const BOOL connected = ConnectNamedPipe(server.get(), nullptr);
  if (!connected && GetLastError() != ERROR_PIPE_CONNECTED) return 11;
  ULONG clientPid = 0;
  ULONG serverPid = 0;
  platform::PeerCredentials client;
  if (!GetNamedPipeClientProcessId(server.get(), &clientPid) ||
      !GetNamedPipeServerProcessId(server.get(), &serverPid) || !platform::pipePeerCredentials(server.get(), &client))
    return 12;
  // The order is client pid, pid from the credentials, client uid, server pid. With a test of pid
  // 100 and uid 1000 and a server of pid 200 the text is "100 100 1000 200".
  const std::string report = std::to_string(clientPid) + " " + std::to_string(client.pid) + " " +
                             std::to_string(client.uid) + " " + std::to_string(serverPid);
  if (!writeText(server.get(), report) || !FlushFileBuffers(server.get())) return 13;
  return 0;
}

TEST(NamedPipe, EachEndLearnsThePeersIdentity) {
  testsupport::ChildProcess server("identity_server", {"Identity"});
  Handle client(openWhenServed("Identity"));
  ASSERT_TRUE(client.valid()) << GetLastError();
  std::string report;
  ASSERT_TRUE(readMessage(client.get(), &report));
  const std::string me = std::to_string(getpid());
  EXPECT_EQ(report, me + " " + me + " " + std::to_string(getuid()) + " " + std::to_string(server.pid()));

  ULONG serverPid = 0;
  ULONG clientPid = 0;
  platform::PeerCredentials peer;
  // The two process id calls name the same processes from whichever end they are made.
  // pipePeerCredentials describes the opposite end, so here it gives the server.
  ASSERT_TRUE(GetNamedPipeServerProcessId(client.get(), &serverPid));
  ASSERT_TRUE(GetNamedPipeClientProcessId(client.get(), &clientPid));
  ASSERT_TRUE(platform::pipePeerCredentials(client.get(), &peer));
  EXPECT_EQ(serverPid, static_cast<ULONG>(server.pid()));
  EXPECT_EQ(clientPid, static_cast<ULONG>(getpid()));
  EXPECT_EQ(peer.pid, server.pid());
  EXPECT_EQ(peer.uid, getuid());
  EXPECT_EQ(server.wait(), 0);
}

// An ordinary user's server of a name no one served before.
TEST_CHILD_ROLE(ordinary_user_server) {
  // The group is changed first, since after setuid the process is no longer root and may not
  // change it. Code 100 sets this failure apart from the pipe errors.
  if (setgid(65534) != 0 || setuid(65534) != 0) return 100;
  Handle server(createServer(args[0]));
  if (!server.valid()) return 10;
  const BOOL connected = ConnectNamedPipe(server.get(), nullptr);
  if (!connected && GetLastError() != ERROR_PIPE_CONNECTED) return 11;
  return writeText(server.get(), "hello") && FlushFileBuffers(server.get()) ? 0 : 12;
}

TEST(NamedPipe, AnyAccountMayCreateANewPipeName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  // The private machine root of a test is its owner's only; let the user in.
  std::filesystem::permissions(testsupport::machineRootPath(),
                               std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                               std::filesystem::perm_options::add);
  testsupport::ChildProcess server("ordinary_user_server", {"FirstByAUser"});
  // A server that failed to create the name never serves it: give up late.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // openWhenServed would retry without end if the server failed to create the name, so this loop
  // has a deadline and repeats only while the name is not found.
  HANDLE opened = openClient("FirstByAUser");
  while (opened == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    opened = openClient("FirstByAUser");
  }
  Handle client(opened);
  if (!client.valid()) {
    const DWORD error = GetLastError();
    FAIL() << "no server after 30 s (error " << error << "); the server's exit code: " << server.wait();
  }
  platform::PeerCredentials peer;
  ASSERT_TRUE(platform::pipePeerCredentials(client.get(), &peer));
  EXPECT_EQ(peer.uid, 65534u);
  std::string message;
  ASSERT_TRUE(readMessage(client.get(), &message));
  EXPECT_EQ(message, "hello");
  EXPECT_EQ(server.wait(), 0);
}

// A client that expects the server to turn it away.
TEST_CHILD_ROLE(refused_client) {
  Handle client(openWhenServed(args[0]));
  if (!client.valid()) return 10;
  // A refusal doesn't show when the pipe is opened, which succeeds. It shows here, as a connection
  // that ends before any data.
  const auto result = readOnce(client.get(), 16);
  return !result.ok && result.error == ERROR_BROKEN_PIPE ? 0 : 11;
}

// Written before the thread that calls ConnectNamedPipe starts, so the check running on that
// thread sees the value without a lock.
pid_t refusedPid = 0;

bool refuseOneProcess(const void* /*securityDescriptor*/, const platform::PeerCredentials& client) {
  return client.pid != refusedPid;
}

TEST(NamedPipe, ARefusedClientIsCutOffAndTheInstanceServesTheNext) {
  Handle server(createServer("Checked", 1));
  ASSERT_TRUE(server.valid()) << GetLastError();
  platform::setPipeClientCheck(&refuseOneProcess);
  testsupport::ChildProcess refused("refused_client", {"Checked"});
  refusedPid = refused.pid();
  BOOL connected = FALSE;
  DWORD error = ERROR_SUCCESS;
  // ConnectNamedPipe is expected to go on waiting after a refused client, so it runs on a thread
  // of its own while the test starts the client that will be admitted.
  std::thread connecting([&] {
    connected = ConnectNamedPipe(server.get(), nullptr);
    error = GetLastError();
  });
  EXPECT_EQ(refused.wait(), 0);
  testsupport::ChildProcess admitted("patient_client", {"Checked"});
  connecting.join();
  // The check is set for the process and not for one pipe. It is removed before the assertions,
  // which may leave the test early, so that later tests aren't affected.
  platform::setPipeClientCheck(nullptr);
  ASSERT_TRUE(connected || error == ERROR_PIPE_CONNECTED);
  std::string message;
  EXPECT_TRUE(readMessage(server.get(), &message));
  EXPECT_EQ(message, "next");
  EXPECT_EQ(admitted.wait(), 0);
}

// Clients one after the other, each sending its number and expecting the
// next one back.
TEST_CHILD_ROLE(sequence_clients) {
  const int count = std::stoi(args[1]);
  for (int i = 0; i < count; ++i) {
    // Each round opens a new connection and closes it at the end of the round, so the next open
    // competes for an instance again. Round 0 sends "0" and expects "1".
    Handle client(openWhenServed(args[0]));
    if (!client.valid()) return 10;
    std::string reply;
    if (!writeText(client.get(), std::to_string(i)) || !readMessage(client.get(), &reply)) return 11;
    if (reply != std::to_string(i + 1)) return 12;
  }
  return 0;
}

TEST(NamedPipe, OneInstanceServesManyClientsInTurn) {
  constexpr int kClients = 20;
  Handle server(createServer("Turns", 1));
  ASSERT_TRUE(server.valid()) << GetLastError();
  testsupport::ChildProcess clients("sequence_clients", {"Turns", std::to_string(kClients)});
  for (int i = 0; i < kClients; ++i) {
    const BOOL connected = ConnectNamedPipe(server.get(), nullptr);
    ASSERT_TRUE(connected || GetLastError() == ERROR_PIPE_CONNECTED) << i;
    std::string request;
    ASSERT_TRUE(readMessage(server.get(), &request)) << i;
    ASSERT_EQ(request, std::to_string(i));
    ASSERT_TRUE(writeText(server.get(), std::to_string(i + 1)));
    ASSERT_TRUE(FlushFileBuffers(server.get()));
    ASSERT_TRUE(DisconnectNamedPipe(server.get()));
  }
  EXPECT_EQ(clients.wait(), 0);
}

// The server's usual shape: one instance waits for a client at a time, each
// connected instance is served on a thread of its own, and several client
// processes come at once.
TEST(NamedPipe, ListenerWithAnInstancePerClientServesConcurrentClients) {
  constexpr int kProcesses = 4;
  constexpr int kRequestsEach = 10;
  std::vector<std::unique_ptr<testsupport::ChildProcess>> clients;
  // The clients start before any instance exists. openWhenServed covers this as well as the
  // moments between two instances, when the name may be busy or not found.
  for (int i = 0; i < kProcesses; ++i)
    clients.push_back(std::make_unique<testsupport::ChildProcess>(
        "sequence_clients", std::vector<std::string>{"Listener", std::to_string(kRequestsEach)}));
  std::vector<std::thread> workers;
  // A failing ASSERT returns from the test at once, and destroying a thread that is still joinable
  // would terminate the process. Declared after workers, this object is destroyed first and joins
  // them; after the normal joins below it finds nothing to do.
  struct JoinAll {
    std::vector<std::thread>& threads;
    ~JoinAll() {
      for (auto& t : threads)
        if (t.joinable()) t.join();
    }
  } joinAll{workers};
  std::atomic<int> served{0};
  for (int i = 0; i < kProcesses * kRequestsEach; ++i) {
    // Only the first may ask to be the first instance, as later ones would be refused while a
    // worker still holds one. 4 processes with 10 requests each make 40 instances.
    HANDLE instance = i == 0 ? createFirstInstance("Listener") : createServer("Listener");
    ASSERT_NE(instance, INVALID_HANDLE_VALUE) << GetLastError();
    const BOOL connected = ConnectNamedPipe(instance, nullptr);
    ASSERT_TRUE(connected || GetLastError() == ERROR_PIPE_CONNECTED);
    // The handle is captured by value because the loop moves on to the next one. From here the
    // worker owns it and closes it after flushing and disconnecting, so the client gets its reply
    // before the connection ends.
    workers.emplace_back([instance, &served] {
      std::string request;
      if (readMessage(instance, &request) && writeText(instance, std::to_string(std::stoi(request) + 1)) &&
          FlushFileBuffers(instance))
        ++served;
      DisconnectNamedPipe(instance);
      CloseHandle(instance);
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(served.load(), kProcesses * kRequestsEach);
  for (auto& client : clients) EXPECT_EQ(client->wait(), 0);
}

// A client of a byte-type pipe writing in two pieces.
TEST_CHILD_ROLE(byte_writer) {
  Handle client(openWhenServed(args[0]));
  return client.valid() && writeText(client.get(), "abc") && writeText(client.get(), "def") ? 0 : 10;
}

TEST(NamedPipe, BytePipeIsAStreamWithoutMessages) {
  Handle server(createServer("Bytes", 1, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE));
  ASSERT_TRUE(server.valid()) << GetLastError();
  DWORD mode = PIPE_READMODE_MESSAGE;
  EXPECT_FALSE(SetNamedPipeHandleState(server.get(), &mode, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  testsupport::ChildProcess client("byte_writer", {"Bytes"});
  const BOOL connected = ConnectNamedPipe(server.get(), nullptr);
  ASSERT_TRUE(connected || GetLastError() == ERROR_PIPE_CONNECTED);
  std::string all;
  // A stream keeps no borders between writes, so "abc" and "def" may come in one read or in
  // several. Collecting until 6 bytes are there accepts each split, and a failing read ends the
  // loop.
  for (ReadResult r; all.size() < 6 && (r = readOnce(server.get(), 6)).ok;) all += r.bytes;
  EXPECT_EQ(all, "abcdef");
  EXPECT_EQ(readOnce(server.get(), 6).error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(client.wait(), 0);
}

}  // namespace

namespace {

// Returns the user's SID as plain bytes, so two tokens can be compared by value. The result is
// empty on failure, which the caller must rule out first, or two failures would look like the same
// user.
std::vector<BYTE> tokenUser(HANDLE token) {
  DWORD size = 0;
  // The first call has no buffer and fails, but reports the size needed. The second fills a buffer
  // of that size, with the SID stored inside it, so the bytes are copied out before the buffer
  // goes away.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  auto* sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const auto* bytes = static_cast<const BYTE*>(sid);
  return {bytes, bytes + GetLengthSid(sid)};
}

TEST(NamedPipe, TheServerImpersonatesItsClientUntilItReverts) {
  Handle server(createServer("Impersonation"));
  ASSERT_TRUE(server.valid());
  EXPECT_FALSE(ImpersonateNamedPipeClient(server.get()));  // nobody connected yet
  Handle client(openClient("Impersonation"));
  ASSERT_TRUE(client.valid());
  const BOOL connected = ConnectNamedPipe(server.get(), nullptr);
  ASSERT_TRUE(connected || GetLastError() == ERROR_PIPE_CONNECTED);

  HANDLE processToken = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &processToken));
  HANDLE none = nullptr;
  // The same query fails before impersonating and after RevertToSelf, which shows that the token
  // seen in between came from the pipe client.
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &none));
  ASSERT_TRUE(ImpersonateNamedPipeClient(server.get()));
  HANDLE threadToken = nullptr;
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &threadToken));
  const auto clientUser = tokenUser(threadToken);
  EXPECT_FALSE(clientUser.empty());
  EXPECT_EQ(clientUser, tokenUser(processToken));  // the client runs as this test's user
  ASSERT_TRUE(RevertToSelf());
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &none));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
  CloseHandle(threadToken);
  CloseHandle(processToken);
}

// The identity the server takes when it impersonates its client.
std::optional<platform::Identity> impersonatedClient(HANDLE server) {
  const BOOL connected = ConnectNamedPipe(server, nullptr);
  if (!connected && GetLastError() != ERROR_PIPE_CONNECTED) return std::nullopt;
  if (!ImpersonateNamedPipeClient(server)) return std::nullopt;
  // Has to be read between impersonating and reverting, since it describes what the calling thread
  // acts for at that moment.
  auto identity = platform::threadIdentity();
  RevertToSelf();
  return identity;
}

// An ordinary user's client that claims to be the administrator.
TEST_CHILD_ROLE(client_presenting_root) {
  if (setgid(65534) != 0 || setuid(65534) != 0) return 100;
  // Stays in force while the pipe is opened, so the client presents uid 0 although its process now
  // runs as 65534.
  platform::ScopedImpersonation asRoot(platform::identityOfUser(0));
  Handle client(openWhenServed(args[0]));
  if (!client.valid()) return 10;
  char byte = 0;
  DWORD read = 0;
  // Keeps the connection open while the server looks at the identity. The server's "x" or its
  // closing ends the read, and either will do, so the result is ignored.
  ReadFile(client.get(), &byte, 1, &read, nullptr);  // until the server is done
  return 0;
}

TEST(NamedPipe, AClientIsTheIdentityItsOpeningThreadActsForButNeverAGreaterOne) {
  // The administrator's thread acting for a user in session 7 opens as that user.
  {
    Handle server(createServer("Presented"));
    platform::Identity user = platform::identityOfUser(65534);
    user.sessionId = 7;
    HANDLE opened = INVALID_HANDLE_VALUE;
    // Impersonation belongs to a thread, so it is confined to a short-lived one. The immediate
    // join makes opened ready to use and leaves the test's own thread unchanged.
    std::thread([&] {
      platform::ScopedImpersonation asUser(user);
      opened = openClient("Presented");
    }).join();
    Handle client(opened);
    ASSERT_TRUE(client.valid());
    EXPECT_EQ(impersonatedClient(server.get()), user);
    // The process's own threads still open as the process.
    Handle again(createServer("Presented"));
    // The first instance is still connected, so this open reaches the new one. It comes from a
    // thread that isn't impersonating, hence the process's own uid.
    Handle own(openClient("Presented"));
    ASSERT_TRUE(own.valid());
    EXPECT_EQ(impersonatedClient(again.get())->uid, getuid());
  }
  // A user's thread that claims the administrator is taken as that user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  std::filesystem::permissions(testsupport::machineRootPath(),
                               std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                               std::filesystem::perm_options::add);
  Handle server(createServer("Claimed"));
  testsupport::ChildProcess client("client_presenting_root", {"Claimed"});
  const auto identity = impersonatedClient(server.get());
  ASSERT_TRUE(identity);
  // The uid presented was 0, but the connection belongs to a process running as 65534, and that is
  // the identity the server must get.
  EXPECT_EQ(identity->uid, 65534u);
  EXPECT_TRUE(writeText(server.get(), "x"));
  EXPECT_EQ(client.wait(), 0);
}

TEST(NamedPipe, OnlyAServerInstanceImpersonates) {
  Handle server(createServer("ClientEnd"));
  Handle client(openClient("ClientEnd"));
  ASSERT_TRUE(client.valid());
  EXPECT_FALSE(ImpersonateNamedPipeClient(client.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  // CreateEventW returns null on failure, not INVALID_HANDLE_VALUE, so the event isn't put into a
  // Handle and is closed by hand. A handle that is no pipe gives another error than the wrong end
  // of a pipe.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(ImpersonateNamedPipeClient(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
}

}  // namespace
