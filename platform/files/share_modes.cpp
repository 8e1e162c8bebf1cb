/*
 * Decides whether a new handle may stand beside those already open on a file, using kernel locks
 * as the only record. Acquiring opens and guards the lock file, tests for conflicts, takes the
 * bytes that describe the handle and then frees the guard. Test and taking share one guard because
 * two openers could otherwise both find no conflict. The reservation returned owns the descriptor
 * and so the locks; releasing it takes the guard again, drops the bytes and deletes the lock file
 * if nobody else needs it.
 */
#include "share_modes.h"

#include <fileapi.h>
#include <platform/machine_root.h>
#include <winerror.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform::files {
namespace {

// The values are file offsets and must stay contiguous, because release() unlocks and scans them
// as one run.
enum Byte : off_t { kReads = 0, kWrites = 1, kDeletes = 2, kDeniesRead = 3, kDeniesWrite = 4, kDeniesDelete = 5 };
// Lies outside that run, so dropping the six bytes leaves the guard held.
constexpr off_t kGuard = 16;

bool lockByte(int fd, off_t byte, short type, bool wait) {
  // Zeroing matters beyond neatness: open file description locks require l_pid to be 0.
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether another handle holds a lock on the byte.
bool heldByOthers(int fd, off_t byte) {
  struct flock lock = {};
  // Asks about a write lock because that conflicts with read locks too. The descriptor's own locks
  // do not count as conflicts.
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

std::filesystem::path lockPath(FileId id) {
  char name[64];
  // Both numbers are in hex: device 0x801 and inode 0x2a give "801-2a".
  std::snprintf(name, sizeof name, "%llx-%llx", static_cast<unsigned long long>(id.device),
                static_cast<unsigned long long>(id.inode));
  static const auto folder = sharedStateFolder("files");
  return folder / name;
}

// Opens the lock file and takes its guard; retries when a releasing handle
// removed the file between our open and our guard.
int openGuarded(const std::filesystem::path& path) {
  for (;;) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    fchmod(fd, 0666);  // every account on the machine shares these records
    if (!lockByte(fd, kGuard, F_WRLCK, true)) {
      close(fd);
      return -1;
    }
    // If the name now leads to another file or to none, a lock on this descriptor would be
    // invisible to later openers, so the loop starts over.
    struct stat opened = {}, named = {};
    if (fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
        opened.st_dev == named.st_dev)
      return fd;
    close(fd);
  }
}

}  // namespace

FileId fileIdOf(const struct stat& status) { return {status.st_dev, status.st_ino}; }

// Access to attributes alone sets none of the three kinds, so another handle's refusal to share
// does not stop it.
AccessKinds accessKinds(DWORD access) {
  AccessKinds kinds;
  kinds.read = access & (GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL | FILE_READ_DATA | FILE_EXECUTE);
  kinds.write = access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
  kinds.remove = access & (GENERIC_ALL | DELETE);
  return kinds;
}

std::optional<ShareReservation> ShareReservation::acquire(FileId id, DWORD access, DWORD shareMode, DWORD* error) {
  auto path = lockPath(id);
  const int fd = openGuarded(path);
  if (fd < 0) {
    *error = ERROR_ACCESS_DENIED;
    return std::nullopt;
  }
  const AccessKinds kinds = accessKinds(access);
  const bool sharesRead = shareMode & FILE_SHARE_READ, sharesWrite = shareMode & FILE_SHARE_WRITE,
             sharesDelete = shareMode & FILE_SHARE_DELETE;
  // Sharing is tested both ways: what this handle does against what others refuse, and what it
  // refuses against what they do. A reader sharing only reading holds bytes 0, 4 and 5, so a new
  // writer fails on byte 4, while a second such reader passes.
  const bool conflict = (kinds.read && heldByOthers(fd, kDeniesRead)) ||
                        (kinds.write && heldByOthers(fd, kDeniesWrite)) ||
                        (kinds.remove && heldByOthers(fd, kDeniesDelete)) ||
                        (!sharesRead && heldByOthers(fd, kReads)) || (!sharesWrite && heldByOthers(fd, kWrites)) ||
                        (!sharesDelete && heldByOthers(fd, kDeletes));
  // Built before the conflict is acted on, so both ways out hand the descriptor to an owner.
  ShareReservation reservation(fd, std::move(path));
  if (conflict) {
    *error = ERROR_SHARING_VIOLATION;
    return std::nullopt;  // the destructor releases the guard
  }
  // These are read locks, so several handles can hold the same byte at once.
  const std::pair<bool, off_t> holds[] = {{kinds.read, kReads},       {kinds.write, kWrites},
                                          {kinds.remove, kDeletes},   {!sharesRead, kDeniesRead},
                                          {!sharesWrite, kDeniesWrite}, {!sharesDelete, kDeniesDelete}};
  for (const auto& [held, byte] : holds)
    if (held) lockByte(fd, byte, F_RDLCK, false);
  lockByte(fd, kGuard, F_UNLCK, false);
  *error = ERROR_SUCCESS;
  return reservation;
}

ShareReservation::ShareReservation(ShareReservation&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  // A descriptor of -1 turns the moved-from object's release() into a no-op.
  other.fd_ = -1;
}

ShareReservation& ShareReservation::operator=(ShareReservation&& other) noexcept {
  if (this != &other) {
    // The old reservation must go first, or its descriptor and locks would leak.
    release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

ShareReservation::~ShareReservation() { release(); }

// Drops this handle's locks and removes the lock file when no other handle
// holds one. Openers re-check the file's identity under the guard, so the
// removal never splits one file's records over two lock files.
void ShareReservation::release() {
  if (fd_ < 0) return;
  // Waits for an opener that is between its test and its locks, so the scan below sees its bytes.
  lockByte(fd_, kGuard, F_WRLCK, true);
  struct flock all = {};
  all.l_type = F_UNLCK;
  all.l_whence = SEEK_SET;
  all.l_start = kReads;
  // Length 6, covering bytes 0 to 5.
  all.l_len = kDeniesDelete + 1;
  fcntl(fd_, F_OFD_SETLK, &all);
  bool inUse = false;
  for (off_t byte = kReads; byte <= kDeniesDelete && !inUse; ++byte) inUse = heldByOthers(fd_, byte);
  // Unlinked while the guard is still held; closing then frees the guard, and an opener waiting on
  // it finds the name gone and retries.
  if (!inUse) unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}

}  // namespace platform::files
