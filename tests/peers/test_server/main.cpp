// testserver: plays the central server on a TCP port for the demo. It prints
// every request it receives; commands are answered as their handlers say
// (none yet: each connection is closed after its request is read).
//   testserver [--port N]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "test_server/test_server.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  peer::TestServer server;
  std::printf("testserver listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  size_t shown = 0;
  for (;;) {
    const peer::Request r = server.request(shown);
    if (!r.valid && r.wire.empty()) continue;
    std::printf("request %zu: command %u version %u, %zu messages\n", shown, r.command, r.version, r.messages.size());
    std::fflush(stdout);
    ++shown;
  }
}
