// CreateFileW and the calls on an open file.
#include "creation_mode.h"
#include "file_errors.h"
#include "file_object.h"

#include <errhandlingapi.h>
#include <fileapi.h>
#include <platform/devices.h>
#include <platform/filetime.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <winerror.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::files {

// Takes over the descriptor, which the destructor closes; the caller must not close it afterwards.
FileObject::FileObject(int fd, DWORD access, ShareReservation share)
    : fd_(fd), kinds_(accessKinds(access)), share_(std::move(share)) {}

// The body runs before the members are destroyed, so the descriptor is closed before the share
// reservation goes.
FileObject::~FileObject() { close(fd_); }

// Loops because the host may return fewer bytes than asked for. On a read error *got still holds
// what arrived before it.
bool FileObject::read(void* buffer, DWORD size, DWORD* got) {
  *got = 0;
  // The access asked for at opening is checked here, so a refused read gives the Windows error and
  // not the host's EBADF.
  if (!kinds_.read) return failWith(ERROR_ACCESS_DENIED);
  auto* out = static_cast<char*>(buffer);
  while (*got < size) {
    const ssize_t n = ::read(fd_, out + *got, size - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failWith(ERROR_READ_FAULT);
    if (n == 0) break;  // end of file: success with fewer bytes
    *got += static_cast<DWORD>(n);
  }
  return true;
}

// Writes until all of the data is out, since one host write may take only part of it. After an
// error *written tells how much was written before it.
bool FileObject::write(const void* data, DWORD size, DWORD* written) {
  *written = 0;
  if (!kinds_.write) return failWith(ERROR_ACCESS_DENIED);
  const auto* in = static_cast<const char*>(data);
  while (*written < size) {
    const ssize_t n = ::write(fd_, in + *written, size - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failWith(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
    *written += static_cast<DWORD>(n);
  }
  return true;
}

bool FileObject::flush() {
  if (!kinds_.write) return failWith(ERROR_ACCESS_DENIED);
  if (fsync(fd_) != 0) return failWith(ERROR_WRITE_FAULT);
  return true;
}

namespace {

// A handle that asks for neither reading nor writing, for example only for attributes, is opened
// O_RDONLY, because the host needs one of the three modes. FileObject still refuses reads on it
// through its own access kinds.
int openFlags(const AccessKinds& kinds, DWORD access) {
  int flags = O_CLOEXEC | O_NOCTTY;
  if (kinds.write)
    flags |= kinds.read ? O_RDWR : O_WRONLY;
  else
    flags |= O_RDONLY;
  // FILE_APPEND_DATA alone makes every write go to the end of the file. Together with
  // FILE_WRITE_DATA, GENERIC_WRITE or GENERIC_ALL the caller may write anywhere, so O_APPEND must
  // stay off.
  const bool appendOnly = (access & FILE_APPEND_DATA) && !(access & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL));
  if (appendOnly) flags |= O_APPEND;
  return flags;
}

// The result of openHost, with exactly one of existed and created set. It does not close fd by
// itself: openFile has to close it on each failure until a FileObject takes it over.
struct Opened {
  int fd = -1;
  bool existed = false;
  bool created = false;
};

// Opens or creates the host file by the disposition; the file is not yet
// truncated, since sharing must be checked first.
std::optional<Opened> openHost(const std::filesystem::path& path, int flags, DWORD disposition, mode_t mode) {
  const bool mayCreate = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  // Another process may create or remove the file between the two opens below, so the pair is
  // repeated, but only eight times so that the call ends.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (mayCreate) {
      // With O_EXCL success proves that this call made the file. openFile needs to know that for
      // truncation, the read-only attribute and the last error.
      const int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
      if (fd >= 0) return Opened{fd, false, true};
      if (errno != EEXIST) {
        fail(errno, path);
        return std::nullopt;
      }
      if (disposition == CREATE_NEW) {
        SetLastError(ERROR_FILE_EXISTS);
        return std::nullopt;
      }
    }
    // Without O_CREAT, so a file reached here was there before. OPEN_EXISTING and
    // TRUNCATE_EXISTING start at this step.
    const int fd = open(path.c_str(), flags);
    if (fd >= 0) return Opened{fd, true, false};
    if (errno != ENOENT || !mayCreate) {
      // A folder opened for writing fails with EISDIR: ERROR_ACCESS_DENIED.
      fail(errno, path);
      return std::nullopt;
    }
    // Removed between the two opens: try again.
  }
  SetLastError(ERROR_SHARING_VIOLATION);
  return std::nullopt;
}

}  // namespace

// Opens a file in a fixed order: check the arguments, check the attributes, open, reserve the
// sharing, and only then truncate. A caller refused for sharing must leave the contents of an
// existing file untouched, so truncation cannot move up or be left to O_TRUNC in the open flags.
HANDLE openFile(const WCHAR* name, DWORD access, DWORD shareMode, DWORD disposition, DWORD flagsAndAttributes,
                const SECURITY_ATTRIBUTES* attributes) {
  if (name && isDevicePath(std::u16string_view(name, wideLength(name))))
    return openDevice(std::u16string_view(name, wideLength(name)), access, shareMode, disposition,
                      flagsAndAttributes);
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const AccessKinds kinds = accessKinds(access);
  // Truncating needs write access; CREATE_ALWAYS is not held to this.
  if (disposition == TRUNCATE_EXISTING && !kinds.write) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto path = resolve(name);
  if (!path) return INVALID_HANDLE_VALUE;

  // The host lets the owner (and root) write a read-only file; Windows does
  // not, so the attribute is checked here.
  struct stat before = {};
  // A failing stat is no error yet: the file may be about to be created, and openHost reports
  // whatever is really wrong.
  if (stat(path->c_str(), &before) == 0) {
    if (S_ISDIR(before.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // Replacing the contents counts as writing, even when the handle asks only to read.
    const bool replaces = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if (isReadOnly(before) && (kinds.write || kinds.remove || replaces)) {
      // CREATE_NEW would fail on any existing file, so it keeps its own error here.
      SetLastError(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
  }

  // The usual mode 0666 is further reduced by the process's umask.
  auto opened = openHost(*path, openFlags(kinds, access), disposition, creationMode(attributes, 0666, false));
  if (!opened) return INVALID_HANDLE_VALUE;
  struct stat status = {};
  // The path may have changed since the first stat, so the folder check is made again on what was
  // actually opened.
  fstat(opened->fd, &status);
  if (S_ISDIR(status.st_mode)) {
    close(opened->fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  DWORD error = ERROR_SUCCESS;
  // The reservation is keyed by the opened file's own status and not by its name. Failure fills
  // error, which becomes the last error.
  auto share = ShareReservation::acquire(fileIdOf(status), access, shareMode, &error);
  if (!share) {
    close(opened->fd);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // A file that was just created is empty already.
  if (opened->existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING))
    if (ftruncate(opened->fd, 0) != 0) {
      // Saved because close may change errno.
      const int truncateError = errno;
      close(opened->fd);
      fail(truncateError, *path);
      return INVALID_HANDLE_VALUE;
    }
  // The creating handle may write; the attribute binds later opens.
  if (opened->created && (flagsAndAttributes & FILE_ATTRIBUTE_READONLY))
    fchmod(opened->fd, status.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) & 07777);

  // From here the FileObject owns the descriptor and the reservation, and both live until the last
  // reference to it goes.
  HANDLE handle = insertHandle(std::make_shared<FileObject>(opened->fd, access, std::move(*share)));
  const bool reportsExisting = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  // Success also sets the last error: a caller using CREATE_ALWAYS or OPEN_ALWAYS learns from
  // ERROR_ALREADY_EXISTS that the file was there before, and ERROR_SUCCESS clears an older value.
  SetLastError(reportsExisting && opened->existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace platform::files

using platform::files::failWith;
using platform::files::FileObject;

// The template handle is accepted but ignored.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE) {
  return platform::files::openFile(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                                   dwFlagsAndAttributes, lpSecurityAttributes);
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  // A null name cannot be converted, so it is passed on to fail with the same error as in the wide
  // call.
  if (!lpFileName) return CreateFileW(nullptr, dwDesiredAccess, dwShareMode, attributes, dwCreationDisposition,
                                      dwFlagsAndAttributes, hTemplateFile);
  const auto wide = platform::toUtf16(lpFileName);
  return CreateFileW(wide.c_str(), dwDesiredAccess, dwShareMode, attributes, dwCreationDisposition,
                     dwFlagsAndAttributes, hTemplateFile);
}

// Works on any Stream, not only on files. End of file is success with a count below the size asked
// for, or 0.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  DWORD got = 0;
  // Cleared before the checks, so the caller sees 0 on each early failure.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  if (lpOverlapped) return failWith(ERROR_NOT_SUPPORTED);
  auto stream = platform::lookupHandleAs<platform::Stream>(hFile);
  if (!stream) return FALSE;
  if (!lpBuffer && nNumberOfBytesToRead) return failWith(ERROR_INVALID_PARAMETER);
  const bool ok = stream->read(lpBuffer, nNumberOfBytesToRead, &got);
  // Stored on failure too, since part of the data may have arrived.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = got;
  return ok ? TRUE : FALSE;
}

// The counterpart of ReadFile, with the same order of checks; the count is stored even when the
// write fails midway.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  DWORD written = 0;
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  if (lpOverlapped) return failWith(ERROR_NOT_SUPPORTED);
  auto stream = platform::lookupHandleAs<platform::Stream>(hFile);
  if (!stream) return FALSE;
  if (!lpBuffer && nNumberOfBytesToWrite) return failWith(ERROR_INVALID_PARAMETER);
  const bool ok = stream->write(lpBuffer, nNumberOfBytesToWrite, &written);
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = written;
  return ok ? TRUE : FALSE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  auto stream = platform::lookupHandleAs<platform::Stream>(hFile);
  return stream && stream->flush() ? TRUE : FALSE;
}

// Needs a FileObject and not just a Stream, because it asks the host through the descriptor.
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  auto file = platform::lookupHandleAs<FileObject>(hFile);
  if (!file) return FALSE;
  if (!lpFileSize) return failWith(ERROR_INVALID_PARAMETER);
  struct stat status = {};
  if (fstat(file->fd(), &status) != 0) return failWith(ERROR_GEN_FAILURE);
  lpFileSize->QuadPart = status.st_size;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
  auto file = platform::lookupHandleAs<FileObject>(hFile);
  if (!file) return FALSE;
  // The -1 marks an unknown method, which is refused before lseek is reached.
  const int whence = dwMoveMethod == FILE_BEGIN ? SEEK_SET
                     : dwMoveMethod == FILE_CURRENT ? SEEK_CUR
                     : dwMoveMethod == FILE_END     ? SEEK_END
                                                    : -1;
  if (whence < 0) return failWith(ERROR_INVALID_PARAMETER);
  const off_t position = lseek(file->fd(), liDistanceToMove.QuadPart, whence);
  // lseek gives EINVAL when the position would fall before the start of the file. Positions past
  // the end are allowed.
  if (position < 0) return failWith(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ERROR_GEN_FAILURE);
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = position;
  return TRUE;
}

namespace {

// Splits 100 ns ticks into whole seconds, moved to the host's epoch, and a rest in nanoseconds. A
// time 1.5 seconds after the start of 1970 gives 1 second and 5,000,000 ticks, which are
// 500,000,000 ns.
timespec timespecFromFileTime(const FILETIME& time) {
  const long long ticks = static_cast<long long>(platform::fileTimeTicks(time));
  const long long seconds = ticks / static_cast<long long>(platform::kTicksPerSecond) -
                            static_cast<long long>(platform::kEpochDifferenceSeconds);
  return timespec{static_cast<time_t>(seconds),
                  static_cast<long>((ticks % static_cast<long long>(platform::kTicksPerSecond)) * 100)};
}

}  // namespace

BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime) {
  (void)lpCreationTime;  // the host cannot set a birth time
  auto file = platform::lookupHandleAs<FileObject>(hFile);
  if (!file) return FALSE;
  // UTIME_OMIT leaves a time as it is, so a null argument changes nothing. The host's order is
  // access time first, then write time.
  timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  if (lpLastAccessTime) times[0] = timespecFromFileTime(*lpLastAccessTime);
  if (lpLastWriteTime) times[1] = timespecFromFileTime(*lpLastWriteTime);
  if (futimens(file->fd(), times) != 0) return failWith(errno == EPERM || errno == EACCES ? ERROR_ACCESS_DENIED
                                                                                         : ERROR_GEN_FAILURE);
  return TRUE;
}

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime) {
  auto file = platform::lookupHandleAs<FileObject>(hFile);
  if (!file) return FALSE;
  struct statx status = {};
  // statx is used because fstat has no birth time. The empty path with AT_EMPTY_PATH makes it
  // describe the descriptor itself.
  if (statx(file->fd(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
    return failWith(ERROR_GEN_FAILURE);
  auto toFileTime = [](const struct statx_timestamp& t) {
    return platform::fileTimeFromTimespec(timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)});
  };
  // Not every filesystem records a birth time. The mask tells whether this one did; otherwise the
  // last write time stands in.
  if (lpCreationTime) *lpCreationTime = toFileTime((status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_mtime);
  if (lpLastAccessTime) *lpLastAccessTime = toFileTime(status.stx_atime);
  if (lpLastWriteTime) *lpLastWriteTime = toFileTime(status.stx_mtime);
  return TRUE;
}
