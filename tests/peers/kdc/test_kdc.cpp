/*
 * Runs the system's Kerberos programs as child processes to give a test its own realm. The
 * constructor creates the folder, points the environment at it, picks a port, writes both
 * configuration files, creates the database and starts the KDC, in that order, because each step
 * relies on the ones before. Children inherit the environment, which is how they find the
 * configuration. Administration commands run to completion and throw on a nonzero exit, while the
 * KDC keeps running under pid_ until stop() ends it.
 */
#include "peers/kdc/test_kdc.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace testpeers {
namespace {

// Applies to one start attempt, not to the whole constructor, which may make several.
constexpr auto kStartGuard = std::chrono::seconds(30);

// A loopback port that was free a moment ago; the KDC may lose it to
// another process, and start() then tries another.
int freeLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still zero at bind, so the system chooses a free one, and getsockname then reads
  // which one it was.
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(s);
    throw std::runtime_error("no free loopback port");
  }
  ::close(s);
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A completed connection is the only sign of readiness used; it is closed again without sending
  // anything.
  const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return connected;
}

// Starts a program without waiting for it; the caller must pass the returned pid to waitFor or
// waitpid. args[0] has to be a path, since posix_spawn does not search PATH.
int spawn(const std::vector<std::string>& args, const std::filesystem::path& output) {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must therefore stay unchanged until
  // posix_spawn returns.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The actions run in the order added: descriptor 1 must be open on the file before 2 is made a
  // copy of it. Appending keeps the output of earlier commands in the same log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::runtime_error("cannot run " + args[0]);
  return pid;
}

int waitFor(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by signal becomes 128 plus its number, as in a shell: SIGTERM, 15, gives 143. It can
  // thus never pass for the success value 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void run(const std::vector<std::string>& args, const std::filesystem::path& output) {
  if (waitFor(spawn(args, output)) != 0) throw std::runtime_error(args[0] + " failed; see " + output.string());
}

}  // namespace

std::string localHostName() {
  // The buffer is zeroed and one byte is held back, so the name stays terminated even if it is cut
  // short.
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  std::string host = name;
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

TestKdc::TestKdc() {
  char pattern[] = "/tmp/velmora-kdc-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("no temporary folder for the KDC");
  folder_ = pattern;
  ::setenv("KRB5_CONFIG", (folder_ / "krb5.conf").c_str(), 1);
  ::setenv("KRB5_KDC_PROFILE", (folder_ / "kdc.conf").c_str(), 1);
  ::setenv("KRB5CCNAME", defaultCache().c_str(), 1);
  ::setenv("KRB5RCACHETYPE", "none", 1);
  port_ = freeLoopbackPort();
  writeConfiguration();
  createRealm();
  // Makes up to five starts, with attempt running from 0 to 4. Each retry rewrites the
  // configuration because both files contain the port; the database does not depend on it and is
  // kept.
  for (int attempt = 0; !start(); ++attempt) {
    if (attempt == 4) throw std::runtime_error("the KDC does not start; see " + (folder_ / "kdc.log").string());
    port_ = freeLoopbackPort();
    writeConfiguration();
  }
}

TestKdc::~TestKdc() {
  // The KDC must end before its database and logs are removed. Setting KEEP_KDC_FOLDER, to
  // whatever value, leaves the folder for inspection.
  stop();
  std::error_code ignored;
  if (!std::getenv("KEEP_KDC_FOLDER")) std::filesystem::remove_all(folder_, ignored);
}

void TestKdc::writeConfiguration() {
  const std::string port = std::to_string(port_);
  // Each stream is a temporary that closes at the end of its statement, so the file is complete
  // before a child reads it. Opening truncates, which lets a retry replace the old port.
  std::ofstream(folder_ / "krb5.conf") << "[libdefaults]\n"
                                          "  default_realm = " << kRealm << "\n"
                                          "  dns_lookup_kdc = false\n"
                                          "  dns_lookup_realm = false\n"
                                          "  dns_canonicalize_hostname = false\n"
                                          "  rdns = false\n"
                                          "  udp_preference_limit = 1\n"
                                          "[realms]\n  " << kRealm << " = {\n    kdc = 127.0.0.1:" << port << "\n  }\n";
  std::ofstream(folder_ / "kdc.conf") << "[kdcdefaults]\n"
                                         "  kdc_listen = 127.0.0.1:" << port << "\n"
                                         "  kdc_tcp_listen = 127.0.0.1:" << port << "\n"
                                         "[realms]\n  " << kRealm << " = {\n"
                                         "    database_name = " << (folder_ / "principal").string() << "\n"
                                         "    key_stash_file = " << (folder_ / "stash").string() << "\n"
                                         "    acl_file = " << (folder_ / "kadm5.acl").string() << "\n"
                                         "  }\n"
                                         "[logging]\n  kdc = FILE:" << (folder_ / "kdc.log").string() << "\n";
}

void TestKdc::createRealm() {
  // The -s option stores the master key in the stash file, so krb5kdc can start later without
  // asking for it.
  run({"/usr/sbin/kdb5_util", "create", "-s", "-r", kRealm, "-P", "master-key-of-the-test-realm"},
      folder_ / "admin.log");
}

void TestKdc::admin(const std::string& query) {
  // No shell is involved: the whole query is one argument, and quoting inside it is left to
  // kadmin.local.
  run({"/usr/sbin/kadmin.local", "-r", kRealm, "-q", query}, folder_ / "admin.log");
}

void TestKdc::addUser(const std::string& name, const std::string& password) {
  admin("addprinc -pw " + password + " " + name);
}

void TestKdc::addService(const std::string& service, const std::string& host) {
  const std::string principal = service + "/" + host;
  admin("addprinc -randkey " + principal);
  // The keytab is shared by all services, and each call adds its entries to it.
  admin("ktadd -k " + (folder_ / "service.keytab").string() + " " + principal);
}

bool TestKdc::start() {
  pid_ = spawn({"/usr/sbin/krb5kdc", "-n", "-r", kRealm}, folder_ / "kdc.out");
  const auto guard = std::chrono::steady_clock::now() + kStartGuard;
  while (std::chrono::steady_clock::now() < guard) {
    if (accepts(port_)) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // it gave up, most likely on the port
      // waitpid has already collected the process, so the pid must be forgotten; stop() might
      // otherwise signal an unrelated process that got the same number.
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop();
  return false;
}

void TestKdc::stop() {
  // Makes repeated calls harmless, such as a test's own stop() followed by the destructor's.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  waitFor(pid_);
  pid_ = -1;
}

}  // namespace testpeers
