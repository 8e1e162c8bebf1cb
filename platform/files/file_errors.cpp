/*
 * Resolves path arguments, maps host errors to Win32 ones and translates file attributes. A failed
 * host call hands its errno and path to fail, where errorFor picks the code and failWith stores it
 * as the last error. Attributes have two sources: read-only follows from the mode bits, while the
 * kept bits are stored as decimal text in an extended attribute.
 */
#include "file_errors.h"

#include <errhandlingapi.h>
#include <fileapi.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <winerror.h>

#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform::files {

std::optional<std::filesystem::path> resolve(const WCHAR* path) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  unsigned long error = ERROR_SUCCESS;
  auto host = hostPath(std::u16string_view(path, wideLength(path)), &error);
  if (!host) SetLastError(static_cast<DWORD>(error));
  return host;
}

DWORD errorFor(int error, const std::filesystem::path& path) {
  switch (error) {
    case ENOENT: {
      // ENOENT does not say which part of the path is missing, so the parent folder is looked up
      // to tell the two errors apart.
      struct stat parent = {};
      const auto folder = path.parent_path();
      return (stat(folder.c_str(), &parent) == 0 && S_ISDIR(parent.st_mode)) ? ERROR_FILE_NOT_FOUND
                                                                              : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_GEN_FAILURE;
  }
}

BOOL fail(int error, const std::filesystem::path& path) { return failWith(errorFor(error, path)); }

BOOL failWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}

bool statPath(const std::filesystem::path& path, struct stat* status) {
  if (stat(path.c_str(), status) == 0) return true;
  fail(errno, path);
  return false;
}

bool linkStatPath(const std::filesystem::path& path, struct stat* status) {
  if (lstat(path.c_str(), status) == 0) return true;
  fail(errno, path);
  return false;
}

DWORD linkAttributes(const std::filesystem::path& path) {
  struct stat target = {};
  // stat follows the link; for a dangling link it fails, and the directory bit stays off.
  const bool folder = stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  return FILE_ATTRIBUTE_REPARSE_POINT | (folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
}

// Only the owner's write bit counts, and a folder is never read-only.
bool isReadOnly(const struct stat& status) { return !S_ISDIR(status.st_mode) && !(status.st_mode & S_IWUSR); }

DWORD attributesOf(const struct stat& status, DWORD kept) {
  if (S_ISDIR(status.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  const DWORD attributes = (isReadOnly(status) ? FILE_ATTRIBUTE_READONLY : 0) | (kept & kKeptAttributeBits);
  // NORMAL is reported only when no other bit is set.
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

namespace {
constexpr char kAttributeName[] = "user.windows.attributes";
}

DWORD keptAttributes(const std::filesystem::path& path) {
  char text[16] = {};
  // One byte less than the buffer keeps a terminating zero for strtoul. A missing, unreadable or
  // longer value counts as nothing kept.
  const ssize_t size = getxattr(path.c_str(), kAttributeName, text, sizeof text - 1);
  if (size <= 0) return 0;
  return static_cast<DWORD>(std::strtoul(text, nullptr, 10)) & kKeptAttributeBits;
}

// Stores only the kept bits: 0x23 masked with 0x26 leaves 0x22, written as "34". On failure it
// returns false and leaves the last error alone.
bool keepAttributes(const std::filesystem::path& path, DWORD attributes) {
  const DWORD bits = attributes & kKeptAttributeBits;
  // With nothing to keep the attribute is removed; ENODATA means it was not there, which is just
  // as good.
  if (bits == 0) return removexattr(path.c_str(), kAttributeName) == 0 || errno == ENODATA;
  const std::string text = std::to_string(bits);
  return setxattr(path.c_str(), kAttributeName, text.data(), text.size(), 0) == 0;
}

}  // namespace platform::files
