#include "pipe_namespace.h"

#include <platform/devices.h>

#include <platform/machine_root.h>
#include <platform/text.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

namespace platform {

bool isPipePath(std::u16string_view path) {
  auto isSeparator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  return path.size() >= 9 && isSeparator(path[0]) && isSeparator(path[1]) && path[2] == u'.' && isSeparator(path[3]) &&
         equalsNoCase(path.substr(4, 4), u"pipe") && isSeparator(path[8]);
}

}  // namespace platform

namespace platform::pipes {
namespace {

constexpr const char* kInstanceSuffix = ".instance";
constexpr const char* kSocketName = "/sock";
constexpr const char* kLockFile = "lock";

// FNV-1a over the upper-cased name's UTF-8 bytes.
std::string folderNameOf(std::u16string_view name) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : toUtf8(upcase(name))) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string formatSettings(const PipeSettings& s) {
  char line[64];
  std::snprintf(line, sizeof line, "%u %d %u %u\n", s.access, s.messageType ? 1 : 0, s.maxInstances,
                s.defaultTimeout);
  return line;
}

std::optional<PipeSettings> parseSettings(int fd) {
  char line[64] = {};
  if (::pread(fd, line, sizeof line - 1, 0) <= 0) return std::nullopt;
  PipeSettings s;
  int message = 0;
  if (std::sscanf(line, "%u %d %u %u", &s.access, &message, &s.maxInstances, &s.defaultTimeout) != 4)
    return std::nullopt;
  s.messageType = message != 0;
  return s;
}

bool hasSuffix(const std::string& text, const std::string& suffix) {
  return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int socketType(bool messageType) { return messageType ? SOCK_SEQPACKET : SOCK_STREAM; }

}  // namespace

std::optional<std::u16string_view> pipeNameOf(std::u16string_view path) {
  if (!isPipePath(path) || path.size() == 9) return std::nullopt;
  return path.substr(9);
}

std::string newInstanceId() {
  // The random part keeps a dead process's leftovers (another account's,
  // which this one may not remove) out of the way of a later process that
  // gets the same pid.
  static const unsigned processTag = std::random_device()();
  static std::atomic<unsigned> counter{0};
  char id[48];
  std::snprintf(id, sizeof id, "%d-%08x-%u", static_cast<int>(::getpid()), processTag, ++counter);
  return id;
}

namespace {

// Servers of every account add instances to a pipe's folder; clients of
// every account claim them (who may use a pipe is the server's decision, per
// client). The folder appears whole, open to all with its lock file, or not
// at all: it is made under a private name and renamed into place, so another
// account never meets it half made.
bool prepareFolder(const std::filesystem::path& folder) {
  if (::access((folder / kLockFile).c_str(), R_OK | W_OK) == 0) return true;
  static std::atomic<unsigned> made{0};
  const auto temporary =
      folder.parent_path() / (".new-" + std::to_string(::getpid()) + "-" + std::to_string(made.fetch_add(1)));
  if (::mkdir(temporary.c_str(), 0700) != 0) return false;
  const int lock = ::open((temporary / kLockFile).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const bool ready = lock >= 0 && ::fchmod(lock, 0666) == 0 && ::chmod(temporary.c_str(), 01777) == 0;
  if (lock >= 0) ::close(lock);
  if (ready && ::rename(temporary.c_str(), folder.c_str()) == 0) return true;
  // Another process made the folder first (or making it failed): use
  // whatever is there.
  ::unlink((temporary / kLockFile).c_str());
  ::rmdir(temporary.c_str());
  return ::access((folder / kLockFile).c_str(), R_OK | W_OK) == 0;
}

}  // namespace

std::shared_ptr<PipeNamespace> PipeNamespace::open(std::u16string_view name, bool create) {
  const auto folder = sharedStateFolder("pipes") / folderNameOf(name);
  if (create && !prepareFolder(folder)) return nullptr;
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return nullptr;
  return std::shared_ptr<PipeNamespace>(new PipeNamespace(folder, std::move(dir)));
}

PipeNamespace::PipeNamespace(std::filesystem::path folder, UniqueFd dir)
    : folder_(std::move(folder)), dir_(std::move(dir)) {}

PipeNamespace::Lock::Lock(const PipeNamespace& ns)
    : fd_(::openat(ns.dir_.get(), kLockFile, O_RDWR | O_CLOEXEC)) {
  while (fd_ && ::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
}

std::vector<InstanceEntry> PipeNamespace::liveInstances(const Lock&) {
  std::vector<InstanceEntry> live;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
    const std::string file = entry.path().filename().string();
    if (!hasSuffix(file, kInstanceSuffix)) continue;
    const std::string id = file.substr(0, file.size() - std::strlen(kInstanceSuffix));
    UniqueFd fd(::openat(dir_.get(), file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      // Nobody holds it: its server is gone. Another account's files may
      // stay (the folder is sticky); the lock alone tells they are dead.
      removeFiles(id);
      continue;
    }
    auto settings = parseSettings(fd.get());
    if (!settings) continue;
    struct stat status = {};
    const bool listening = ::fstatat(dir_.get(), (id + kSocketName).c_str(), &status, 0) == 0;
    live.push_back({id, *settings, listening});
  }
  return live;
}

UniqueFd PipeNamespace::addInstance(const Lock&, const std::string& id, const PipeSettings& settings) {
  const std::string file = id + kInstanceSuffix;
  UniqueFd fd(::openat(dir_.get(), file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return fd;
  const std::string line = formatSettings(settings);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
      ::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ::unlinkat(dir_.get(), file.c_str(), 0);
    return UniqueFd();
  }
  return fd;
}

void PipeNamespace::removeInstance(const Lock&, const std::string& id) { removeFiles(id); }

void PipeNamespace::removeFiles(const std::string& id) {
  ::unlinkat(dir_.get(), (id + kSocketName).c_str(), 0);
  ::unlinkat(dir_.get(), id.c_str(), AT_REMOVEDIR);
  ::unlinkat(dir_.get(), (id + kInstanceSuffix).c_str(), 0);
}

std::string PipeNamespace::socketAddress(const std::string& id) const {
  return "/proc/self/fd/" + std::to_string(dir_.get()) + "/" + id + kSocketName;
}

UniqueFd PipeNamespace::listen(const Lock&, const std::string& id, bool messageType) {
  UniqueFd fd(::socket(AF_UNIX, socketType(messageType) | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string path = socketAddress(id);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // The socket lives in a folder of the instance's own that every account
  // may change: the client that claims the instance removes it, whoever
  // owns the server.
  ::mkdirat(dir_.get(), id.c_str(), 0700);
  ::unlinkat(dir_.get(), (id + kSocketName).c_str(), 0);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 4) != 0)
    return UniqueFd();
  ::fchmodat(dir_.get(), (id + kSocketName).c_str(), 0666, 0);
  // Also the change that wakes the waiters watching the pipe's folder.
  ::fchmodat(dir_.get(), id.c_str(), 0777, 0);
  return fd;
}

void PipeNamespace::stopListening(const Lock&, const std::string& id) {
  ::unlinkat(dir_.get(), (id + kSocketName).c_str(), 0);
}

UniqueFd PipeNamespace::claim(const Lock&, const InstanceEntry& instance) {
  UniqueFd fd(::socket(AF_UNIX, socketType(instance.settings.messageType) | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string path = socketAddress(instance.id);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const bool connected = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // Connected or refused, the socket file is of no use to the next client.
  ::unlinkat(dir_.get(), (instance.id + kSocketName).c_str(), 0);
  if (!connected) return UniqueFd();
  return fd;
}

void PipeNamespace::waitForChange(std::chrono::milliseconds limit) {
  // Polled rather than watched: a file-change watch per waiter costs each
  // waiter a kernel object whose release can stall for a long time on a
  // busy machine, while a short sleep costs nothing that matters.
  std::this_thread::sleep_for(std::min(limit, kChangePollInterval));
}

}  // namespace platform::pipes
