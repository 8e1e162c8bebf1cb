// File and folder operations by name: delete, move, copy, attributes,
// folders, temporary files, free space and full paths.
#include "creation_mode.h"
#include "file_errors.h"
#include "file_object.h"
#include "share_modes.h"

#include <errhandlingapi.h>
#include <fileapi.h>
#include <handleapi.h>
#include <platform/filetime.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <winbase_files.h>
#include <winerror.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace platform::files {
namespace {

// Operations on a name refuse nothing to others, so a reservation with this mode fails only when
// an existing handle does not share deletion.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The Windows buffer protocol of GetTempPathW and friends: the length
// without the terminator when the text fits, else the size it needs.
DWORD copyOut(const std::u16string& text, DWORD size, WCHAR* buffer) {
  // For the 16 units of "C:\Windows\Temp\", a size of 17 or more copies the text and returns 16,
  // while a smaller size leaves the buffer alone and returns 17.
  if (!buffer || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(text.size());
}

// Reserves delete access to a file for an operation on its name.
std::optional<ShareReservation> reserveForDelete(const struct stat& status) {
  DWORD error = ERROR_SUCCESS;
  // The reservation lasts as long as the returned object, so callers keep it in a local until the
  // unlink or rename is done.
  auto reservation = ShareReservation::acquire(fileIdOf(status), DELETE, kShareAll, &error);
  if (!reservation) SetLastError(error);
  return reservation;
}

// Inode numbers are unique only within one device, so both must agree. Two hard links to one file
// also compare equal.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Copies a regular file's bytes and mode; the target must not exist unless
// `replace`.
bool copyContents(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(errno, from);
  struct stat status = {};
  fstat(in, &status);
  // The new file is private to its owner until the bytes are in; the source's mode is applied
  // afterwards. O_EXCL makes the test for an existing target and its creation one step.
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), 0600);
  if (out < 0) {
    const int error = errno;
    close(in);
    SetLastError(error == EEXIST ? ERROR_FILE_EXISTS : errorFor(error, to));
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file and a success; a negative count is a failed read.
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // write may take less than it was given. If it takes 40000 of 65536 bytes, the next round
    // writes the remaining 25536 from that offset. An interrupted call is repeated, and no
    // progress counts as failure.
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = write(out, buffer + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
    if (!ok) break;
  }
  fchmod(out, status.st_mode & 07777);
  // Set after the last write, which would otherwise replace the modification time.
  const struct timespec times[2] = {status.st_atim, status.st_mtim};
  futimens(out, times);
  close(in);
  // A delayed write error may surface only at close, so its result counts too.
  if (close(out) != 0) ok = false;
  if (!ok) {
    // A failed copy must not leave a partial target that looks complete.
    unlink(to.c_str());
    SetLastError(ERROR_WRITE_FAULT);
  }
  return ok;
}

// Checks both names, reserves delete access to the files involved, then tries an atomic rename.
// Copy and delete is only the fallback for another file system. The reservations are locals, so
// they cover the whole operation, including the copy.
bool moveFile(const WCHAR* existing, const WCHAR* target, DWORD flags) {
  auto from = resolve(existing);
  if (!from) return false;
  auto to = resolve(target);
  if (!to) return false;
  struct stat source = {};
  if (!statPath(*from, &source)) return false;
  struct stat existingTarget = {};
  // A stat that fails for whatever reason counts as no target; the rename flags below still catch
  // one that is there.
  const bool targetExists = stat(to->c_str(), &existingTarget) == 0;
  if (targetExists && sameFile(source, existingTarget)) {
    // A new spelling of the same name: rename to the spelling given.
    const std::u16string given(target, wideLength(target));
    // Only the last component is taken from the caller's text: "C:\x\Name.txt" gives "Name.txt".
    const auto cut = given.find_last_of(u"\\/");
    *to = to->parent_path() / toUtf8(cut == std::u16string::npos ? given : given.substr(cut + 1));
  } else if (targetExists) {
    // A missing replace flag is reported before the kind of target matters. Even with the flag,
    // folders and read-only files are not replaced.
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return failWith(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(existingTarget.st_mode) || isReadOnly(existingTarget)) return failWith(ERROR_ACCESS_DENIED);
  }
  auto sourceReservation = reserveForDelete(source);
  if (!sourceReservation) return false;
  std::optional<ShareReservation> targetReservation;
  // Replacing another file deletes it, so that file needs delete access of its own.
  if (targetExists && !sameFile(source, existingTarget)) {
    targetReservation = reserveForDelete(existingTarget);
    if (!targetReservation) return false;
  }
  const bool replace = flags & MOVEFILE_REPLACE_EXISTING;
  // RENAME_NOREPLACE has the kernel refuse a target created since the stat above. It is left out
  // when both names are the same file, since an unchanged spelling would then fail with EEXIST.
  const unsigned renameFlags = (replace || sameFile(source, existingTarget)) ? 0 : RENAME_NOREPLACE;
  if (renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to->c_str(), renameFlags) == 0) return true;
  if (errno == EEXIST) return failWith(ERROR_ALREADY_EXISTS);
  // Only EXDEV goes on to the copy; other errors end the move.
  if (errno != EXDEV) return fail(errno, *to);
  // Another file system: a file moves by copy and delete, a folder not.
  if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(source.st_mode)) return failWith(ERROR_NOT_SAME_DEVICE);
  if (!copyContents(*from, *to, replace)) return false;
  // The source goes only after a complete copy. If removing it fails, both files exist and the
  // move reports failure.
  if (unlink(from->c_str()) != 0) return fail(errno, *from);
  return true;
}

// Without parts the result is the drive root, "C:\", whatever `trailing` says. The parts a and b
// give "C:\a\b", or "C:\a\b\" with `trailing`.
std::u16string joinComponents(char16_t drive, const std::vector<std::u16string>& parts, bool trailing) {
  std::u16string out{drive, u':'};
  for (const auto& part : parts) out += u"\\" + part;
  if (parts.empty() || trailing) out += u"\\";
  return out;
}

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The absolute, normalised Windows form of a path, as GetFullPathNameW
// gives it (no file system access).
std::u16string fullPath(std::u16string_view name) {
  std::u16string absolute;
  const std::u16string current = windowsPath(std::filesystem::current_path());
  if (name.size() >= 2 && name[1] == u':') {
    // The added separator does no harm when one is already there: "C:\x" becomes "C:\\x", and the
    // empty part between the two is dropped below.
    absolute = std::u16string(name.substr(0, 2)) + u"\\" + std::u16string(name.substr(2));
  } else if (!name.empty() && isSeparator(name[0])) {
    if (name.size() >= 2 && isSeparator(name[1])) return std::u16string(name);  // UNC: left as given
    // A leading separator means the root of the current drive: "\x" becomes "C:\x" when the
    // current folder is on C:.
    absolute = current.substr(0, 2) + std::u16string(name);
  } else {
    absolute = current + u"\\" + std::u16string(name);
  }
  std::vector<std::u16string> parts;
  std::u16string part;
  // Ends one component. Empty parts and "." vanish, and ".." removes the part before it but never
  // climbs above the root, so "C:\a\..\..\b" ends as "C:\b".
  auto flush = [&] {
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (char16_t c : std::u16string_view(absolute).substr(2)) {
    if (isSeparator(c))
      flush();
    else
      part += c;
  }
  // The last component has no separator after it to end it.
  flush();
  // Taken from the caller's text, because splitting into parts loses a final separator. The u'x'
  // merely stands for "not a separator" when the name is empty.
  const bool trailing = isSeparator(name.empty() ? u'x' : name.back());
  char16_t drive = absolute[0];
  if (drive >= u'a' && drive <= u'z') drive = static_cast<char16_t>(drive - 32);
  return joinComponents(drive, parts, trailing);
}

// Gives calls within one process different seeds even when they read the same clock value.
std::atomic<unsigned> g_tempCounter{0};

}  // namespace

bool deleteFile(const WCHAR* name) {
  auto path = resolve(name);
  if (!path) return false;
  struct stat status = {};
  // lstat looks at a link itself, which is also what unlink removes.
  if (lstat(path->c_str(), &status) != 0) return fail(errno, *path);
  if (S_ISDIR(status.st_mode) || isReadOnly(status)) return failWith(ERROR_ACCESS_DENIED);
  // Held until return, so no handle that refuses deletion can be opened between this check and the
  // unlink.
  auto reservation = reserveForDelete(status);
  if (!reservation) return false;
  if (unlink(path->c_str()) != 0) return fail(errno, *path);
  return true;
}

}  // namespace platform::files

using namespace platform::files;

BOOL DeleteFileW(LPCWSTR lpFileName) { return deleteFile(lpFileName) ? TRUE : FALSE; }

BOOL DeleteFileA(LPCSTR lpFileName) {
  // Null is passed on unconverted, so both forms report it the same way.
  if (!lpFileName) return DeleteFileW(nullptr);
  return DeleteFileW(platform::toUtf16(lpFileName).c_str());
}

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
  // Without the replace flag an existing target makes the call fail, but a file may still move to
  // another file system.
  return moveFile(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED) ? TRUE : FALSE;
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  return moveFile(lpExistingFileName, lpNewFileName, dwFlags) ? TRUE : FALSE;
}

// The source is opened without write sharing, so its bytes cannot change under the copy, and the
// target shares nothing until it is complete.
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  // Through CreateFileW, so that sharing and the read-only attribute rule
  // both ends.
  HANDLE source = CreateFileW(lpExistingFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (source == INVALID_HANDLE_VALUE) return FALSE;
  HANDLE target = CreateFileW(lpNewFileName, GENERIC_WRITE, 0, nullptr, bFailIfExists ? CREATE_NEW : CREATE_ALWAYS,
                              0, nullptr);
  if (target == INVALID_HANDLE_VALUE) {
    // Saved first, since closing the source may change the last error.
    const DWORD error = GetLastError();
    CloseHandle(source);
    return failWith(error);
  }
  char buffer[65536];
  BOOL ok = TRUE;
  for (;;) {
    DWORD got = 0, written = 0;
    if (!ReadFile(source, buffer, sizeof buffer, &got, nullptr)) {
      ok = FALSE;
      break;
    }
    // A successful read of zero bytes is the end of the file.
    if (got == 0) break;
    if (!WriteFile(target, buffer, got, &written, nullptr)) {
      ok = FALSE;
      break;
    }
  }
  // Kept for the failure return below, past calls that may overwrite it.
  const DWORD error = GetLastError();
  // The copy keeps the original's last write time and read-only attribute,
  // as on Windows.
  auto in = platform::lookupHandleAs<FileObject>(source);
  auto out = platform::lookupHandleAs<FileObject>(target);
  struct stat status = {};
  const bool described = ok && in && out && fstat(in->fd(), &status) == 0;
  if (described) {
    // Done through the open handle after the last WriteFile, which would otherwise move the write
    // time forward.
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    futimens(out->fd(), times);
  }
  CloseHandle(source);
  CloseHandle(target);
  if (!ok) return failWith(error);
  // Comes last, once nothing more has to be written to the copy.
  if (described && isReadOnly(status)) SetFileAttributesW(lpNewFileName, FILE_ATTRIBUTE_READONLY);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  auto path = resolve(lpPathName);
  if (!path) return FALSE;
  // mkdir creates only the last component, so ENOENT means a missing parent, which is reported as
  // a path error.
  if (mkdir(path->c_str(), platform::files::creationMode(lpSecurityAttributes, 0777, true)) != 0) return errno == ENOENT ? failWith(ERROR_PATH_NOT_FOUND) : fail(errno, *path);
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  auto path = resolve(lpPathName);
  if (!path) return FALSE;
  // rmdir removes only an empty folder and refuses a file with ENOTDIR.
  if (rmdir(path->c_str()) != 0) return errno == ENOTDIR ? failWith(ERROR_DIRECTORY) : fail(errno, *path);
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  auto path = resolve(lpFileName);
  struct stat status = {};
  if (!path || !linkStatPath(*path, &status)) return INVALID_FILE_ATTRIBUTES;
  if (S_ISLNK(status.st_mode)) return linkAttributes(*path);
  return attributesOf(status, keptAttributes(*path));
}

// The request is split between two stores: the read-only attribute becomes the file's write bits,
// and keepAttributes receives the attribute mask. A folder returns success with nothing changed.
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  auto path = resolve(lpFileName);
  struct stat status = {};
  if (!path || !statPath(*path, &status)) return FALSE;
  if (S_ISDIR(status.st_mode)) return TRUE;
  const mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;
  mode_t mode = status.st_mode & 07777;
  // Read-only clears all write bits, so 0644 becomes 0444. Clearing it gives back the owner's
  // write bit, and the group's only where the group can read: 0444 becomes 0664 and 0400 becomes
  // 0600. A file its owner can already write keeps its mode.
  if (dwFileAttributes & FILE_ATTRIBUTE_READONLY)
    mode &= ~writeBits;
  else if (!(mode & S_IWUSR))
    mode |= S_IWUSR | ((mode & S_IRGRP) ? S_IWGRP : 0);
  // The kept bits go first: changing a file's extended attributes needs
  // write access to it.
  const mode_t current = status.st_mode & 07777;
  // Owner write access is lent for the next step only; the final chmod sets the intended mode.
  if (!(current & S_IWUSR) && chmod(path->c_str(), current | S_IWUSR) != 0) return fail(errno, *path);
  if (!keepAttributes(*path, dwFileAttributes)) {
    // errno is saved before the chmod that undoes the loan can overwrite it.
    const int error = errno;
    chmod(path->c_str(), current);
    return fail(error, *path);
  }
  if (chmod(path->c_str(), mode) != 0) return fail(errno, *path);
  return TRUE;
}

BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
  if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) return failWith(ERROR_INVALID_PARAMETER);
  auto path = resolve(lpFileName);
  if (!path) return FALSE;
  struct statx status = {};
  if (statx(AT_FDCWD, path->c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
    return fail(errno, *path);
  struct stat basic = {};
  basic.st_mode = status.stx_mode;
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
  auto toFileTime = [](const struct statx_timestamp& t) {
    return platform::fileTimeFromTimespec(timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)});
  };
  const bool link = S_ISLNK(status.stx_mode);
  // As in a folder listing, a link is described by its own attributes and not its target's.
  data->dwFileAttributes = link ? linkAttributes(*path) : attributesOf(basic, keptAttributes(*path));
  data->ftCreationTime = toFileTime((status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_mtime);
  data->ftLastAccessTime = toFileTime(status.stx_atime);
  data->ftLastWriteTime = toFileTime(status.stx_mtime);
  const ULONGLONG size = S_ISDIR(status.stx_mode) || link ? 0 : status.stx_size;
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  return TRUE;
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  return copyOut(u"C:\\Windows\\Temp\\", nBufferLength, lpBuffer);
}

// Works in two ways: a nonzero uUnique only builds a name, while zero searches for a free number
// and creates the file to claim it. The return value is the number used, and 0 means failure.
UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) return failWith(ERROR_INVALID_PARAMETER);
  auto folder = resolve(lpPathName);
  struct stat status = {};
  if (!folder || stat(folder->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return failWith(ERROR_DIRECTORY);

  std::u16string base(lpPathName, platform::wideLength(lpPathName));
  if (!base.empty() && base.back() != u'\\' && base.back() != u'/') base += u'\\';
  if (lpPrefixString) base += std::u16string_view(lpPrefixString, platform::wideLength(lpPrefixString)).substr(0, 3);
  // Only the low 16 bits count, so at most four hex digits are printed: 0x1A2B3 gives "A2B3.tmp".
  auto nameFor = [&](unsigned number) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", number & 0xFFFF);
    return base + platform::toUtf16(hex) + u".tmp";
  };
  auto emit = [&](const std::u16string& name) -> bool {
    if (name.size() >= MAX_PATH) return failWith(ERROR_BUFFER_OVERFLOW);
    std::memcpy(lpTempFileName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    return true;
  };
  if (uUnique != 0) {  // the caller's number: the name only, nothing created
    if (!emit(nameFor(uUnique))) return 0;
    SetLastError(ERROR_SUCCESS);
    return uUnique & 0xFFFF;
  }
  // Clock, process id and counter are mixed so that simultaneous callers start their search at
  // different numbers. Overflow merely wraps, as the values are unsigned.
  const auto seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() / 1000) +
                    static_cast<unsigned>(getpid()) * 7919u + g_tempCounter.fetch_add(1) * 104729u;
  for (unsigned step = 0; step < 0xFFFF; ++step) {
    // The result lies between 1 and 0xFFFF, never 0, which would read as failure. A sum of 65534
    // gives 65535, and the next sum starts again at 1.
    const unsigned number = 1 + (seed + step) % 0xFFFF;
    const auto name = nameFor(number);
    // Tested before creation, so no file is left behind under a name the caller's buffer cannot
    // take.
    if (name.size() >= MAX_PATH) return failWith(ERROR_BUFFER_OVERFLOW);
    // CREATE_NEW tests and creates in one step, so two callers cannot both claim the same name.
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      emit(name);
      SetLastError(ERROR_SUCCESS);
      return number;
    }
    // Only a name already taken leads to the next number; trying others would not cure a different
    // error.
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return 0;
  }
  return failWith(ERROR_FILE_EXISTS);
}

BOOL GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
  std::filesystem::path path = std::filesystem::current_path();
  if (lpDirectoryName) {
    auto resolved = resolve(lpDirectoryName);
    if (!resolved) return FALSE;
    path = *resolved;
  }
  struct statvfs info = {};
  if (statvfs(path.c_str(), &info) != 0) return errno == ENOENT ? failWith(ERROR_PATH_NOT_FOUND) : fail(errno, path);
  // The block counts are in units of f_frsize; f_bsize stands in when that is zero.
  const ULONGLONG unit = info.f_frsize ? info.f_frsize : info.f_bsize;
  // f_bavail leaves out blocks reserved for privileged users, while f_bfree below includes them.
  // With a unit of 4096, 1000 available blocks make 4096000 bytes.
  if (lpFreeBytesAvailableToCaller) lpFreeBytesAvailableToCaller->QuadPart = unit * info.f_bavail;
  if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = unit * info.f_blocks;
  if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = unit * info.f_bfree;
  return TRUE;
}

DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
  // Cleared first, so failures and paths ending in a separator leave no file part.
  if (lpFilePart) *lpFilePart = nullptr;
  if (!lpFileName || !*lpFileName) return failWith(ERROR_INVALID_NAME);
  const auto full = fullPath(std::u16string_view(lpFileName, platform::wideLength(lpFileName)));
  const DWORD result = copyOut(full, nBufferLength, lpBuffer);
  if (result < nBufferLength && lpFilePart && full.back() != u'\\') {
    // Points into the caller's own buffer: in "C:\a\b.txt" the last separator is at 4, so the file
    // part starts at 5.
    const auto slash = full.find_last_of(u'\\');
    *lpFilePart = lpBuffer + slash + 1;
  }
  return result;
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  return copyOut(platform::windowsPath(std::filesystem::current_path()), nBufferLength, lpBuffer);
}
