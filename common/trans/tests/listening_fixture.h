// A command listener on loopback and a peer that connects to it, for the
// tests of commands that arrive on the client port.
#pragma once

#include <future>
#include <thread>

#include "common/trans/chux_comm_class.h"
#include "test_server/test_server.h"
#include "trans_fixture.h"
#include "support/wait.h"

namespace transtest {

// Connects to a listener that may still be starting to listen.
inline peer::Connection connectWhenListening(uint16_t port) {
  peer::Connection c;
  testsupport::eventually([&] {
    c = peer::Connection::connectTo(port);
    return c.isOpen();
  });
  return c;
}

class Listening : public ShortWaits {
 protected:
  // The next connection of the listener, while the peer does its part.
  std::unique_ptr<trans::CHUXCommClass> next(bool withHeader, const std::function<void(peer::Connection&)>& peerPart,
                                               peer::Connection* keep = nullptr) {
    auto pending = std::async(std::launch::async, [&] {
      return withHeader ? listener.getConnectionWithHeader(false, "Velmora Client 9.9")
                        : listener.getConnection(false, "Velmora Client 9.9");
    });
    peer::Connection c = connectWhenListening(port);
    EXPECT_TRUE(c.isOpen());
    peerPart(c);
    auto command = pending.get();
    if (keep) *keep = std::move(c);
    return command;
  }

  static void sendCommand(peer::Connection& c, uint16_t command, uint16_t version, const peer::Fields& fields) {
    ASSERT_TRUE(peer::sendCommand(c, command, version, fields));
  }

  uint16_t port = peer::listenablePort();
  CHUXListener listener{"127.0.0.1", port, "Velmora Client 9.9"};
};

}  // namespace transtest
