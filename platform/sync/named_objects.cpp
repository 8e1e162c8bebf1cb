#include "named_objects.h"

#include <errhandlingapi.h>
#include <platform/file_names.h>
#include <platform/identity.h>
#include <platform/machine_root.h>
#include <platform/text.h>
#include <winerror.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::sync {
namespace {

constexpr size_t kLongestFileName = 240;

constexpr std::u16string_view kGlobalPrefix = u"Global\\";
constexpr std::u16string_view kLocalPrefix = u"Local\\";

bool startsWith(std::u16string_view name, std::u16string_view prefix) {
  return name.substr(0, prefix.size()) == prefix;
}

// Windows keeps one namespace per session: "Local\" and bare names live in
// the session of the opening process, "Global\" names in the machine's.
// Session 0, where the services run, uses the machine's namespace as its own.
// Object names are case-sensitive, and so are their file names.
std::string fileNameFor(std::u16string_view name) {
  if (startsWith(name, kGlobalPrefix)) return "o-" + encodeFileName(name.substr(kGlobalPrefix.size()));
  if (startsWith(name, kLocalPrefix)) name.remove_prefix(kLocalPrefix.size());
  const uint32_t session = processIdentity().sessionId;
  const std::string sessionPart = session == 0 ? "" : "s" + std::to_string(session) + "-";
  return "o-" + sessionPart + encodeFileName(name);
}

bool lockFile(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

const std::filesystem::path& objectFolder() {
  static const auto folder = sharedStateFolder("objects");
  return folder;
}

// Serialises opens and closes of named objects on the machine.
class Guard {
 public:
  Guard() : fd_(::open((objectFolder() / ".guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) {
      fchmod(fd_, 0666);
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~Guard() {
    if (fd_ >= 0) close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<SharedMapping> SharedMapping::open(std::u16string_view name, ObjectKind kind, bool create,
                                                   bool manualReset, bool signalled, bool* existed) {
  *existed = false;
  const std::string fileName = fileNameFor(name);
  if (fileName.size() > kLongestFileName) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  const auto path = objectFolder() / fileName;
  Guard guard;
  if (!guard.held()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  if (fd < 0) {
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  fchmod(fd, 0666);
  // No other holder: the file is new, or left by processes that ended.
  const bool unheld = lockFile(fd, F_WRLCK);
  if (unheld && !create) {
    unlink(path.c_str());
    close(fd);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (unheld && ftruncate(fd, sizeof(SharedState)) != 0) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* memory = mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* state = static_cast<SharedState*>(memory);
  if (unheld) {
    initialise(state, kind, manualReset, signalled);
  } else if (state->kind != static_cast<uint32_t>(kind)) {
    munmap(memory, sizeof(SharedState));
    close(fd);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  lockFile(fd, F_RDLCK);  // from now on this process holds the name
  *existed = !unheld;
  return std::unique_ptr<SharedMapping>(new SharedMapping(fd, state, path));
}

SharedMapping::~SharedMapping() {
  Guard guard;
  munmap(state_, sizeof(SharedState));
  lockFile(fd_, F_UNLCK);
  if (lockFile(fd_, F_WRLCK)) unlink(path_.c_str());  // the last handle to the name
  close(fd_);
}

}  // namespace platform::sync
