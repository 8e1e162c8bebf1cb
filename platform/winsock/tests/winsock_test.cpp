// The socket behaviours the system relies on, each pinned by its Winsock
// error code, on loopback.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <platform/machine_root.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Starts Winsock for each test and cleans up after it. Sockets from tcp() land in owned_ in order
// of creation, and TearDown closes those still there before WSACleanup. A test that closes such a
// socket itself must also take it out of owned_, or TearDown would close the same handle value
// again: pop_back drops the newest, erase at begin() the first made.
class Winsock : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    // MAKEWORD puts the major version in the low byte. The test asks for 2.0 and expects it back
    // in wVersion, with 2.2 named as the highest version.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 0));
    EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
  }
  void TearDown() override {
    for (SOCKET s : owned_) closesocket(s);
    WSACleanup();
  }

  SOCKET tcp() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(s, INVALID_SOCKET);
    owned_.push_back(s);
    return s;
  }

  static sockaddr_in loopback(USHORT port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  // A listening socket on a free loopback port; the port goes to *port.
  SOCKET listener(USHORT* port, int backlog = SOMAXCONN) {
    SOCKET s = tcp();
    // Port 0 lets the system choose a free port, which getsockname then reports.
    sockaddr_in a = loopback(0);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(s, backlog), 0);
    int len = sizeof a;
    EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    EXPECT_EQ(a.sin_family, AF_INET);
    *port = ntohs(a.sin_port);
    return s;
  }

  static void setNonBlocking(SOCKET s, bool on) {
    ULONG mode = on ? 1 : 0;
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &mode), 0);
  }

  // A port whose listener cannot take another connection: its queue is
  // full, so a new connect gets no answer at all. Connections are added
  // until one hangs.
  USHORT silentPort() {
    USHORT port;
    // With a backlog of 0 and nobody calling accept, the queue fills after very few connections.
    // Those that complete must stay open to hold their places, which owned_ sees to until
    // TearDown.
    listener(&port, 0);
    sockaddr_in a = loopback(port);
    for (int i = 0; i < 16; ++i) {
      SOCKET s = tcp();
      setNonBlocking(s, true);
      if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) continue;
      WSAPOLLFD p{s, POLLWRNORM, 0};
      // A result of 0 means that this connect went unanswered for 20 ms, the sign that the queue
      // is full.
      if (WSAPoll(&p, 1, 20) == 0) break;
    }
    return port;
  }

  std::vector<SOCKET> owned_;
};

// A plain TEST, so no fixture has started Winsock. The last call asks for version 0.9, which is
// refused and so needs no WSACleanup.
TEST(WinsockStartup, CallsBeforeStartupFailWithNotInitialised) {
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  WSADATA data;
  EXPECT_EQ(WSAStartup(MAKEWORD(0, 9), &data), WSAVERNOTSUPPORTED);
}

TEST_F(Winsock, RefusedConnectGivesConnRefused) {
  USHORT port;
  SOCKET gone = listener(&port);
  closesocket(gone);
  owned_.pop_back();
  SOCKET s = tcp();
  sockaddr_in a = loopback(port);
  EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
}

TEST_F(Winsock, NonBlockingConnectWouldBlockThenReportsItsOutcome) {
  USHORT port;
  SOCKET l = listener(&port);
  SOCKET s = tcp();
  setNonBlocking(s, true);
  sockaddr_in a = loopback(port);
  const int started = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // A loopback connect may finish at once, so the code is checked only when the call did not
  // succeed.
  if (started == SOCKET_ERROR) {
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  }
  WSAPOLLFD p{s, POLLWRNORM, 0};
  ASSERT_EQ(WSAPoll(&p, 1, 5000), 1);
  EXPECT_TRUE(p.revents & POLLWRNORM);
  int error = -1, len = sizeof error;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len), 0);
  EXPECT_EQ(error, 0);

  // Refused: writable with SO_ERROR holding the Winsock code.
  closesocket(l);
  owned_.erase(owned_.begin());
  SOCKET r = tcp();
  setNonBlocking(r, true);
  if (connect(r, reinterpret_cast<sockaddr*>(&a), sizeof a) == SOCKET_ERROR) {
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    WSAPOLLFD q{r, POLLWRNORM, 0};
    ASSERT_EQ(WSAPoll(&q, 1, 5000), 1);
  }
  len = sizeof error;
  ASSERT_EQ(getsockopt(r, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len), 0);
  // The kernel holds Linux's ECONNREFUSED, 111, for this socket; the caller must see Winsock's
  // 10061.
  EXPECT_EQ(error, WSAECONNREFUSED);
}

TEST_F(Winsock, ConnectToAPeerThatNeverAnswersTimesOutInPoll) {
  const USHORT port = silentPort();
  SOCKET s = tcp();
  setNonBlocking(s, true);
  sockaddr_in a = loopback(port);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  WSAPOLLFD p{s, POLLWRNORM, 0};
  // A refusal would make the socket ready with an error, so 0 entries after 50 ms shows that the
  // connect is still pending.
  EXPECT_EQ(WSAPoll(&p, 1, 50), 0);
  EXPECT_EQ(p.revents, 0);
}

TEST_F(Winsock, RecvWithoutDataWouldBlockAndAClosedPeerReadsZero) {
  USHORT port;
  SOCKET l = listener(&port);
  SOCKET c = tcp();
  sockaddr_in a = loopback(port);
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  sockaddr_in peer{};
  int len = sizeof peer;
  SOCKET s = accept(l, reinterpret_cast<sockaddr*>(&peer), &len);
  ASSERT_NE(s, INVALID_SOCKET);
  owned_.push_back(s);
  EXPECT_EQ(len, static_cast<int>(sizeof(sockaddr_in)));
  EXPECT_EQ(peer.sin_family, AF_INET);
  char text[INET_ADDRSTRLEN];
  ASSERT_NE(inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text), nullptr);
  EXPECT_STREQ(text, "127.0.0.1");

  setNonBlocking(s, true);
  char buffer[8];
  EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_EQ(send(c, "abc", 3, 0), 3);
  WSAPOLLFD p{s, POLLRDNORM, 0};
  ASSERT_EQ(WSAPoll(&p, 1, 5000), 1);
  EXPECT_EQ(p.revents, POLLRDNORM);
  EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), 3);
  ASSERT_EQ(shutdown(c, SD_SEND), 0);
  // Back in blocking mode, recv waits for the peer's end of stream. A non-blocking one could run
  // before that arrived and give WSAEWOULDBLOCK.
  setNonBlocking(s, false);
  EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), 0);
}

TEST_F(Winsock, SendToAClosedPeerFailsWithoutASignal) {
  USHORT port;
  SOCKET l = listener(&port);
  SOCKET c = tcp();
  sockaddr_in a = loopback(port);
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  SOCKET s = accept(l, nullptr, nullptr);
  ASSERT_NE(s, INVALID_SOCKET);
  ASSERT_EQ(send(s, "x", 1, 0), 1);  // unread data makes the close a reset
  ASSERT_EQ(closesocket(s), 0);
  const std::string chunk(65536, 'z');
  int result = 0;
  // The first sends may succeed, because they only fill a buffer before the peer's reset comes
  // back. Up to 64 chunks of 65536 bytes, 4 MiB in all, are tried, and the first failure ends the
  // loop.
  for (int i = 0; i < 64 && result != SOCKET_ERROR; ++i) result = send(c, chunk.data(), static_cast<int>(chunk.size()), 0);
  EXPECT_EQ(result, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

TEST_F(Winsock, AListeningPortIsRefusedToASecondListenerButFreedByClose) {
  USHORT port;
  SOCKET first = listener(&port);
  SOCKET second = tcp();
  sockaddr_in a = loopback(port);
  // bindSocket sets SO_REUSEADDR on this stream socket too, so the refusal shows that the option
  // does not let it share a live listener's port.
  EXPECT_EQ(bind(second, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);

  // With a connection of the old listener left in TIME_WAIT the port is
  // free again once the listener is gone, as on Windows.
  SOCKET c = tcp();
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  SOCKET s = accept(first, nullptr, nullptr);
  ASSERT_NE(s, INVALID_SOCKET);
  // The accepted end closes first while c stays open, so the old connection still occupies the
  // port when third binds. Without SO_REUSEADDR Linux would refuse that bind.
  closesocket(s);
  closesocket(first);
  owned_.erase(owned_.begin());
  SOCKET third = tcp();
  EXPECT_EQ(bind(third, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(third, SOMAXCONN), 0);
}

TEST_F(Winsock, CloseWakesAThreadBlockedInAccept) {
  USHORT port;
  SOCKET l = listener(&port);
  owned_.pop_back();
  SOCKET accepted = 0;
  int error = 0;
  std::thread waiter([&] {
    accepted = accept(l, nullptr, nullptr);
    error = WSAGetLastError();
  });
  // The waiter may not have entered accept yet; closing still ends it
  // either way, since a closed socket cannot be accepted on.
  std::this_thread::yield();
  ASSERT_EQ(closesocket(l), 0);
  // The join comes before the checks, so accepted and error are read only after the thread has
  // written them.
  waiter.join();
  EXPECT_EQ(accepted, INVALID_SOCKET);
  // The code depends on timing: shutdown ends a waiting accept with EINVAL, while an accept on a
  // closed descriptor gives EBADF, which wsaErrorOf turns into WSAENOTSOCK.
  EXPECT_TRUE(error == WSAEINVAL || error == WSAENOTSOCK) << error;
}

TEST_F(Winsock, AcceptedSocketInheritsNonBlockingMode) {
  USHORT port;
  SOCKET l = listener(&port);
  setNonBlocking(l, true);
  EXPECT_EQ(accept(l, nullptr, nullptr), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  SOCKET c = tcp();
  sockaddr_in a = loopback(port);
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  WSAPOLLFD p{l, POLLRDNORM, 0};
  ASSERT_EQ(WSAPoll(&p, 1, 5000), 1);
  SOCKET s = accept(l, nullptr, nullptr);
  ASSERT_NE(s, INVALID_SOCKET);
  owned_.push_back(s);
  char b;
  // Nothing was sent, so a socket that had not inherited the mode would block here instead of
  // failing.
  EXPECT_EQ(recv(s, &b, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST_F(Winsock, BadArgumentsGiveTheirCodes) {
  EXPECT_EQ(socket(AF_INET, 99, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAESOCKTNOSUPPORT);
  EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  SOCKET s = tcp();
  sockaddr_in a = loopback(0);
  // Four bytes are too few for a sockaddr_in. Linux answers that with EINVAL, which wsaErrorOf
  // would turn into WSAEINVAL, so WSAEFAULT has to come from a check of the length itself.
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), 4), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  char b;
  EXPECT_EQ(recv(s, &b, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
  int v = 1;
  EXPECT_EQ(setsockopt(s, SOL_SOCKET, 0x7777, reinterpret_cast<char*>(&v), sizeof v), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
  EXPECT_EQ(setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&v), sizeof v), 0);
  unsigned char v4[4];
  EXPECT_EQ(inet_pton(AF_INET, "192.168.1.2", v4), 1);
  EXPECT_EQ(std::memcmp(v4, "\xC0\xA8\x01\x02", 4), 0);
  EXPECT_EQ(inet_pton(AF_INET, "no.such", v4), 0);
}

// The hosts file of the machine root answers before the host's name service.
TEST_F(Winsock, HostLookupReadsTheMachinesHostsFileFirst) {
  const auto etc = platform::machineRoot() / "drive_c/Windows/System32/drivers/etc";
  std::filesystem::create_directories(etc);
  std::ofstream(etc / "hosts") << "# 10.9.9.9 ps\n"
                                  "10.1.2.3  PrintServer.Example.TEST ps   # the print server\n"
                                  "not-an-address printserver.example.test\n"
                                  "10.1.2.4\tprintserver.example.test\n";
  const hostent* entry = gethostbyname("printserver.EXAMPLE.test");
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->h_name, "PrintServer.Example.TEST");
  ASSERT_NE(entry->h_aliases[0], nullptr);
  EXPECT_STREQ(entry->h_aliases[0], "ps");
  EXPECT_EQ(entry->h_aliases[1], nullptr);
  EXPECT_EQ(entry->h_addrtype, AF_INET);
  EXPECT_EQ(entry->h_length, 4);
  const unsigned char first[4] = {10, 1, 2, 3}, second[4] = {10, 1, 2, 4};
  ASSERT_NE(entry->h_addr_list[0], nullptr);
  EXPECT_EQ(std::memcmp(entry->h_addr_list[0], first, 4), 0);
  ASSERT_NE(entry->h_addr_list[1], nullptr);
  EXPECT_EQ(std::memcmp(entry->h_addr_list[1], second, 4), 0);
  EXPECT_EQ(entry->h_addr_list[2], nullptr);

  // "PS" matches only the alias on the second line, yet h_name is still that line's first name.
  // The call refills the thread's one hostent, so pointers taken from the first answer must not be
  // used after it.
  entry = gethostbyname("PS");
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->h_name, "PrintServer.Example.TEST");
}

TEST_F(Winsock, HostLookupFallsBackToTheNameServiceAndReportsUnknownHosts) {
  // A numeric address needs no name server; getaddrinfo converts the text itself.
  const hostent* entry = gethostbyname("127.0.0.1");
  ASSERT_NE(entry, nullptr);
  const unsigned char loopback[4] = {127, 0, 0, 1};
  EXPECT_EQ(std::memcmp(entry->h_addr, loopback, 4), 0);

  // Cleared so that a code left by an earlier call cannot satisfy the check. Names under .invalid
  // are reserved and do not resolve.
  WSASetLastError(0);
  EXPECT_EQ(gethostbyname("no-such-host.invalid"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
}

// gethostbyname checks for startup before it looks anywhere, so without the fixture even localhost
// gets no answer.
TEST(WinsockNotStarted, HostLookupNeedsWinsock) {
  WSASetLastError(0);
  EXPECT_EQ(gethostbyname("localhost"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

}  // namespace
