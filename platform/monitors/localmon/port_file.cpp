/*
 * Opens, writes and closes the host file behind one print job. Both open functions translate a
 * Windows path to a host path and hand back an object owning the descriptor, or null with a Win32
 * error. Device ports append to a fixed file, while a named output file is truncated and opened
 * under the submitter's identity. After that, write may be called repeatedly, and close once to
 * learn whether closing succeeded; the destructor closes whatever was not closed explicitly.
 */
#include "port_file.h"

#include <platform/identity.h>
#include <platform/paths.h>
#include <winerror.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace localmon {
namespace {

DWORD errorOfErrno(int code) {
  switch (code) {
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case ENOSPC: return ERROR_DISK_FULL;
    case EISDIR: return ERROR_DIRECTORY;
    default: return ERROR_WRITE_FAULT;
  }
}

// While it lives, this thread's file accesses are checked against another
// user: the spooler may run as root, and a submitter must not gain root's
// rights over files through a document's output file name.
class FileAccessAs {
 public:
  explicit FileAccessAs(uint32_t uid) {
    // Only root can switch, and acting for root needs no switch. In both cases switched_ stays
    // false and the destructor restores nothing.
    if (::geteuid() != 0 || uid == 0) return;
    gid_t gid = static_cast<gid_t>(-1);
    passwd entry{}, *found = nullptr;
    std::vector<char> buffer(4096);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) gid = found->pw_gid;
    // Without the user's group the access is checked against a group no file
    // grants anything to.
    ::setfsgid(gid != static_cast<gid_t>(-1) ? gid : 65534);
    ::setfsuid(uid);
    switched_ = true;
  }
  ~FileAccessAs() {
    if (!switched_) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }
  FileAccessAs(const FileAccessAs&) = delete;
  FileAccessAs& operator=(const FileAccessAs&) = delete;

 private:
  bool switched_ = false;
};

}  // namespace

std::u16string devicePortFilePath(const std::u16string& portName) {
  std::u16string name = portName;
  // "LPT1:" becomes LPT1.prn, while "USB001" has no colon and is kept whole.
  if (!name.empty() && name.back() == u':') name.pop_back();
  return u"C:\\Windows\\System32\\spool\\ports\\" + name + u".prn";
}

std::unique_ptr<PortFile> PortFile::openDevice(const std::u16string& portName, DWORD* error) {
  const auto path = platform::hostPath(devicePortFilePath(portName));
  if (!path) {
    *error = ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  std::error_code ec;
  // The result is not checked here because a folder that could not be made shows up as a failure
  // of the open below.
  std::filesystem::create_directories(path->parent_path(), ec);
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = errorOfErrno(errno);
    return nullptr;
  }
  return std::unique_ptr<PortFile>(new PortFile(fd));
}

std::unique_ptr<PortFile> PortFile::openOutput(const std::u16string& windowsPath, DWORD* error) {
  unsigned long pathError = ERROR_PATH_NOT_FOUND;
  if (platform::isDevicePath(windowsPath)) {
    *error = ERROR_INVALID_NAME;
    return nullptr;
  }
  const auto path = platform::hostPath(windowsPath, &pathError);
  if (!path) {
    *error = static_cast<DWORD>(pathError);
    return nullptr;
  }
  int fd;
  {
    // The switch covers only the open, where Linux checks the file's permissions; later writes go
    // through the descriptor and need no switch.
    FileAccessAs submitter(platform::effectiveIdentity().uid);
    fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  if (fd < 0) {
    *error = errorOfErrno(errno);
    return nullptr;
  }
  return std::unique_ptr<PortFile>(new PortFile(fd));
}

PortFile::~PortFile() {
  if (fd_ >= 0) ::close(fd_);
}

// A write may take only part of the data, so the loop goes on from where it stopped: if 6 of 10
// bytes are taken, the next call offers 4 from offset 6. On failure, written still tells how many
// bytes reached the file.
bool PortFile::write(const BYTE* data, DWORD size, DWORD* written, DWORD* error) {
  *written = 0;
  while (*written < size) {
    const ssize_t n = ::write(fd_, data + *written, size - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = errorOfErrno(errno);
      return false;
    }
    *written += static_cast<DWORD>(n);
  }
  return true;
}

bool PortFile::close(DWORD* error) {
  const int fd = fd_;
  // Cleared before the close, so the destructor does not close the same number again, even after a
  // failure. By then it could belong to another file.
  fd_ = -1;
  if (::close(fd) != 0) {
    *error = errorOfErrno(errno);
    return false;
  }
  return true;
}

}  // namespace localmon
