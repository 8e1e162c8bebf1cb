/*
 * Mounts a size-limited tmpfs over a folder, and fills or frees it through one file.
 */
#include "support/small_volume.h"

#include <platform/paths.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testsupport {

SmallVolume::SmallVolume(const std::u16string& folder, size_t bytes) : path_(*platform::hostPath(folder)) {
  const std::string options = "size=" + std::to_string(bytes);
  mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallVolume::~SmallVolume() {
  // MNT_DETACH lets the unmount go through even while files on the volume are open.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

// A short or failed write ends the inner loop and halves the size: 4096, 2048, down to 1, then 0
// stops it.
void SmallVolume::fill() const {
  const int fd = ::open((path_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const char block[4096] = {};
  // Smaller and smaller writes, down to single bytes, take the last of it.
  for (size_t size = sizeof block; size > 0; size /= 2)
    while (::write(fd, block, size) == static_cast<ssize_t>(size)) {
    }
  ::close(fd);
}

void SmallVolume::release() const { ::unlink((path_ / "filler").c_str()); }

}  // namespace testsupport
