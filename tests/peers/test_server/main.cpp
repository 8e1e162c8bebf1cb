// testserver: plays the central server on a loopback TCP port for the demo
// and prints every request it receives. Each request is answered with a
// plain success by its server side (server_side.h); a command without one is
// read, printed and its connection closed.
//   testserver [--port N]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "test_server/server_side.h"

int main(int argc, char** argv) {
  uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = static_cast<uint16_t>(std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: testserver [--port N]\n");
      return 2;
    }
  }
  peer::TestServer server(port);
  peer::installStandardHandlers(server);
  if (!server.isListening()) {
    std::fprintf(stderr, "testserver: cannot listen on port %u\n", static_cast<unsigned>(port));
    return 1;
  }
  std::printf("testserver listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  for (size_t shown = 0;;) {
    const peer::Request r = server.request(shown);
    if (server.requests().size() <= shown) continue;  // nothing yet: keep waiting
    std::printf("request %zu: command %u version %u, %zu messages%s\n", shown, r.command, r.version,
                r.messages.size(), r.valid ? "" : " (unreadable)");
    std::fflush(stdout);
    ++shown;
  }
}
