/*
 * Runs real servers and clients over a socket file, with echo as the handler. Its per-connection
 * counter shows which connection a call used: 1 means a new one, a higher number one that was
 * kept. Most servers live in the test process and are stopped by their destructors; the stale
 * socket file needs a server that dies without cleaning up, so that one runs in a child process.
 */
#include <gtest/gtest.h>
#include <platform/ipc.h>
#include <platform/machine_root.h>
#include <unistd.h>

#include "support/child_process.h"
#include "support/wait.h"

namespace {

std::filesystem::path socketPath() { return platform::stateFolder("ipc-test") / "echo.sock"; }

// Echoes the request with the caller's uid and pid in front, and counts the
// requests of each connection in its session.
platform::Bytes echo(platform::IpcConnection& connection, const platform::Bytes& request) {
  if (!connection.session) connection.session = std::make_shared<int>(0);
  // The cast is unchecked, so the session must hold the int created above.
  auto& count = *std::static_pointer_cast<int>(connection.session);
  ++count;
  platform::WireReader reader(request);
  // Leaves the handler by an exception, which makes the server close the connection without a
  // reply.
  if (reader.u32() == 0xdead) throw platform::WireError("bad request");
  platform::WireWriter reply;
  reply.u32(connection.peer.uid).u32(static_cast<uint32_t>(connection.peer.pid)).u32(count);
  return reply.take();
}

platform::Bytes request(uint32_t code) {
  platform::WireWriter w;
  w.u32(code);
  return w.take();
}

TEST(Ipc, ServerKnowsTheCallerAndKeepsASessionPerConnection) {
  platform::IpcServer server(socketPath(), echo);
  ASSERT_TRUE(server.start());
  platform::IpcClient client(socketPath());
  for (uint32_t expectedCount = 1; expectedCount <= 3; ++expectedCount) {
    auto reply = client.call(request(1));
    ASSERT_TRUE(reply);
    platform::WireReader r(*reply);
    EXPECT_EQ(r.u32(), getuid());
    // Server and client run in the same process here, so the peer's pid is our own.
    EXPECT_EQ(r.u32(), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(r.u32(), expectedCount);
  }
}

TEST(Ipc, ABadRequestEndsOnlyItsConnection) {
  platform::IpcServer server(socketPath(), echo);
  ASSERT_TRUE(server.start());
  platform::IpcClient client(socketPath());
  EXPECT_FALSE(client.call(request(0xdead)));
  auto reply = client.call(request(1));  // reconnects: a new session
  ASSERT_TRUE(reply);
  platform::WireReader r(*reply);
  r.u32();
  r.u32();
  EXPECT_EQ(r.u32(), 1u);
}

TEST(Ipc, AClientsFirstCallAfterItsServerRestartedReachesTheNewServer) {
  // Declared outside the block so that it outlives the first server and still holds the dead
  // connection when the second one starts.
  platform::IpcClient client(socketPath());
  {
    platform::IpcServer first(socketPath(), echo);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(client.call(request(1)));
  }
  platform::IpcServer second(socketPath(), echo);
  ASSERT_TRUE(second.start());
  auto reply = client.call(request(1));
  ASSERT_TRUE(reply);
  platform::WireReader r(*reply);
  r.u32();
  r.u32();
  EXPECT_EQ(r.u32(), 1u);  // the first request of a new connection
}

TEST(Ipc, NoServerMeansNoReply) {
  platform::IpcClient client(socketPath());
  EXPECT_FALSE(client.call(request(1)));
}

TEST_CHILD_ROLE(echoServer) {
  platform::IpcServer server(socketPath(), echo);
  if (!server.start()) return 1;
  // Waits until the parent kills the child, so the destructor that would remove the socket file
  // does not run.
  pause();
  return 0;
}

TEST(Ipc, ASecondServerCannotTakeALiveNameButTakesAStaleOne) {
  {
    testsupport::ChildProcess live("echoServer");
    platform::IpcClient client(socketPath());
    // The child needs time to start listening; a reply proves it is live before the second server
    // tries the path.
    ASSERT_TRUE(testsupport::eventually([&] { return static_cast<bool>(client.call(request(1))); }));
    platform::IpcServer second(socketPath(), echo);
    EXPECT_FALSE(second.start());
  }  // the child is killed: its socket file stays behind, stale
  platform::IpcServer third(socketPath(), echo);
  EXPECT_TRUE(third.start());
}

}  // namespace
