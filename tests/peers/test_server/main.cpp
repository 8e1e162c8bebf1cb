// testserver: plays the central server on a loopback TCP port for the demo
// and prints every request it receives. Each request is answered with a
// plain success by its server side (server_side.h); a command without one is
// read, printed and its connection closed.
//   testserver [--port N] [--tell-session S --client-port N]
// With --tell-session the user of that Windows session hears of their jobs:
// a balloon when a job is held and one when it was printed, through the
// client on the client port and the user's tray client.
// With "release" it is the server releasing one held job instead: it sends
// PRINT_COMMENCE to the client port, naming the printer (by LPR when a queue
// is given, else raw TCP), prints the client's answer and exits (0 when the
// client accepted the release).
//   testserver release --client-port N --job UUID --printer HOST:PORT [--lpr QUEUE]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "test_server/server_side.h"
#include "test_server/tray_side.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: testserver [--port N] [--tell-session S --client-port N]\n"
               "       testserver release --client-port N --job UUID --printer HOST:PORT [--lpr QUEUE]\n");
  return 2;
}

uint16_t portNumber(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' && value > 0 && value < 65536 ? static_cast<uint16_t>(value) : 0;
}

int release(int argc, char** argv) {
  peer::Release release;
  uint16_t clientPort = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--client-port") {
      clientPort = portNumber(value.c_str());
    } else if (flag == "--job") {
      release.jobId = value;
    } else if (flag == "--printer" && value.rfind(':') != std::string::npos) {
      release.printerAddress = value.substr(0, value.rfind(':'));
      release.printerPort = portNumber(value.substr(value.rfind(':') + 1).c_str());
    } else if (flag == "--lpr") {
      release.lprQueueName = value;
    } else {
      return usage();
    }
  }
  if (argc % 2 != 0 || clientPort == 0 || release.jobId.empty() || release.printerPort == 0) return usage();
  const auto answer = peer::releaseJob(clientPort, release);
  if (!answer) {
    std::printf("release of %s: the client closed without an answer\n", release.jobId.c_str());
    return 1;
  }
  const char* meaning = *answer == 7 ? "accepted" : *answer == 8 ? "printed elsewhere already" : "refused";
  std::printf("release of %s: %s (answer %u)\n", release.jobId.c_str(), meaning, static_cast<unsigned>(*answer));
  return *answer == 7 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "release") == 0) return release(argc, argv);
  uint16_t port = 0, clientPort = 0;
  int tellSession = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = static_cast<uint16_t>(std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--tell-session") == 0 && i + 1 < argc) {
      tellSession = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--client-port") == 0 && i + 1 < argc) {
      clientPort = portNumber(argv[++i]);
    } else {
      return usage();
    }
  }
  if ((tellSession >= 0) != (clientPort != 0)) return usage();
  peer::TestServer server(port);
  peer::installStandardHandlers(server);
  peer::installTrayClientHandlers(server);
  if (tellSession >= 0) peer::installUserNotices(server, clientPort, tellSession);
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
