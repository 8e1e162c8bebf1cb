#include "snmp_agent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

extern char** environ;

namespace peer {
namespace {

constexpr auto kStartGuard = std::chrono::seconds(20);
constexpr int kStartAttempts = 5;

// A UDP port of 127.0.0.1 that was free a moment ago.
uint16_t freeUdpPort() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(s);
  return port;
}

bool portTaken(uint16_t port) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool taken = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
  close(s);
  return taken;
}

std::string withLeadingDot(const std::string& oid) { return oid.empty() || oid[0] == '.' ? oid : "." + oid; }

// snmpd's persistent pass interface: "get" and an OID on two lines ask for
// one value, answered as the OID, the type and the value, or NONE. (The
// plain pass interface caches each script's output for half a minute, too
// long for a printer that changes between reads.) GETNEXT and SET find
// nothing.
std::string passScript(const std::filesystem::path& values) {
  return "#!/bin/sh\n"
         "while read -r command; do\n"
         "  case \"$command\" in\n"
         "  PING) echo PONG ;;\n"
         "  get)\n"
         "    read -r oid\n"
         "    f='" + values.string() + "/'\"$oid\"\n"
         "    if [ -f \"$f\" ]; then\n"
         "      echo \"$oid\"\n"
         "      sed -n 1,2p \"$f\"\n"
         "      [ \"$(wc -l < \"$f\")\" -gt 2 ] && sed -i 2d \"$f\"\n"
         "    else\n"
         "      echo NONE\n"
         "    fi ;;\n"
         "  getnext) read -r oid; echo NONE ;;\n"
         "  set) read -r oid; read -r value; echo not-writable ;;\n"
         "  *) echo NONE ;;\n"
         "  esac\n"
         "done\n";
}

}  // namespace

std::vector<std::string> SnmpTestAgent::defaultSubtrees() {
  return {".1.3.6.1.2.1.25.3.5.1.1", ".1.3.6.1.2.1.43.10.2.1.4", ".1.3.6.1.4.1.99999"};
}

SnmpTestAgent::SnmpTestAgent(const std::filesystem::path& folder, const std::vector<std::string>& subtrees)
    : folder_(folder), subtrees_(subtrees) {
  std::filesystem::create_directories(folder_ / "values");
  std::filesystem::create_directories(folder_ / "persist");
  std::ofstream(folder_ / "pass.sh") << passScript(folder_ / "values");
  for (int attempt = 0; attempt < kStartAttempts && !running(); ++attempt) start();
}

SnmpTestAgent::~SnmpTestAgent() { stop(); }

bool SnmpTestAgent::start() {
  port_ = freeUdpPort();
  if (port_ == 0) return false;
  {
    std::ofstream config(folder_ / "snmpd.conf");
    config << "agentaddress udp:127.0.0.1:" << port_ << "\n"
           << "rocommunity public 127.0.0.1\n";
    for (const auto& subtree : subtrees_)
      config << "pass_persist " << withLeadingDot(subtree) << " /bin/sh " << (folder_ / "pass.sh").string() << "\n";
  }
  const std::string config = (folder_ / "snmpd.conf").string(), log = (folder_ / "snmpd.log").string();
  // -C: no configuration but this one; -I -hr_print: the status OID is the
  // test's, not the host's printer table.
  std::vector<std::string> arguments = {SNMPD_PATH, "-f", "-C", "-c", config, "-Lf", log, "-I", "-hr_print"};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = {"SNMP_PERSISTENT_DIR=" + (folder_ / "persist").string(),
                                          "SNMPCONFPATH=" + folder_.string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, SNMPD_PATH, nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + kStartGuard;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) break;  // the port was taken meanwhile, or a fault
    if (portTaken(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop();
  return false;
}

void SnmpTestAgent::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::filesystem::path SnmpTestAgent::valueFile(const std::string& oid) const {
  return folder_ / "values" / withLeadingDot(oid);
}

void SnmpTestAgent::setValues(const std::string& oid, const std::string& type, const std::vector<std::string>& values) {
  // Written aside and renamed, so that the agent never reads half a file.
  const auto target = valueFile(oid);
  auto staged = target;
  staged += ".new";
  {
    std::ofstream file(staged);
    file << type << "\n";
    for (const auto& value : values) file << value << "\n";
  }
  std::filesystem::rename(staged, target);
}

void SnmpTestAgent::removeValues(const std::string& oid) {
  std::error_code ignored;
  std::filesystem::remove(valueFile(oid), ignored);
}

size_t SnmpTestAgent::valuesLeft(const std::string& oid) const {
  std::ifstream file(valueFile(oid));
  size_t lines = 0;
  for (std::string line; std::getline(file, line);) ++lines;
  return lines > 2 ? lines - 2 : 0;
}

}  // namespace peer
