// Share modes between every handle on the machine.
//
// Each open file has a small lock file under sharedStateFolder("files"), named by
// the file's device and inode. A handle holds shared byte-range locks (open
// file description locks, which die with the handle or its process) on the
// bytes that say what it does and what it refuses others:
//
//   byte 0/1/2: the handle reads / writes / deletes
//   byte 3/4/5: the handle does not share reading / writing / deleting
//
// An open asks, under an exclusive lock on a guard byte, whether any other
// handle holds a byte that conflicts with its own access and sharing. No
// record outlives a crashed process, since the kernel drops its locks.
#pragma once

#include <wintypes.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace platform::files {

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
};

FileId fileIdOf(const struct stat& status);

class ShareReservation {
 public:
  // Reserves `access` (Windows access rights) with `shareMode` on the file;
  // nothing, with the Win32 error in *error (ERROR_SHARING_VIOLATION), when
  // an existing handle's sharing refuses it.
  static std::optional<ShareReservation> acquire(FileId id, DWORD access, DWORD shareMode, DWORD* error);

  ShareReservation(ShareReservation&& other) noexcept;
  ShareReservation& operator=(ShareReservation&& other) noexcept;
  ShareReservation(const ShareReservation&) = delete;
  ShareReservation& operator=(const ShareReservation&) = delete;
  ~ShareReservation();

 private:
  ShareReservation(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  void release();

  int fd_ = -1;
  std::filesystem::path path_;
};

// The access kinds that sharing governs, from a Windows access mask with its
// generic rights mapped.
struct AccessKinds {
  bool read = false;
  bool write = false;
  bool remove = false;
};
AccessKinds accessKinds(DWORD access);

}  // namespace platform::files
