// FindFirstFileW / FindNextFileW: a snapshot of the matching entries of one
// folder, taken at FindFirstFileW and handed out one by one.
#include "file_errors.h"

#include <errhandlingapi.h>
#include <fileapi.h>
#include <platform/filetime.h>
#include <platform/handles.h>
#include <platform/machine_root.h>
#include <platform/text.h>
#include <winerror.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::files {
namespace {

// Windows wildcards without regard to case: * any run, ? any one unit.
bool matches(std::u16string_view pattern, std::u16string_view name) {
  // A single backtrack point is enough: starP and starN remember the last star and where its run
  // ends, and a mismatch lets that star take one more unit. With "a*b" against "aXbYb", the star
  // first takes X, b matches, Y fails, and the star grows to "XbY" before the last b matches.
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || upcaseUnit(pattern[p]) == upcaseUnit(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      // A star starts out matching nothing; the branch below lengthens its run on a later
      // mismatch.
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // Pattern left over after the trailing stars needs units the name does not have.
  return p == pattern.size();
}

// The full name stands beside the record because cFileName may hold only a shortened one, and the
// sort needs the whole.
struct Entry {
  std::u16string name;
  WIN32_FIND_DATAW data;
};

// Fills one record relative to the open folder. False means the entry could not be examined, for
// instance because it was deleted after readdir named it, and findFirst then leaves it out.
bool describe(int folderFd, const std::string& hostName, const std::u16string& name, WIN32_FIND_DATAW* data) {
  struct statx status = {};
  // A symbolic link is described itself, not its target, so a dangling link is still listed.
  if (statx(folderFd, hostName.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
    return false;
  // Zeroing first gives cFileName its terminator, since the copy below never writes the last unit.
  std::memset(data, 0, sizeof *data);
  struct stat basic = {};
  basic.st_mode = status.stx_mode;
  auto toFileTime = [](const struct statx_timestamp& t) {
    return fileTimeFromTimespec(timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)});
  };
  // Going through the open descriptor keeps the path-based helpers on the folder being listed,
  // even if it is renamed meanwhile.
  const std::string viaFolder = "/proc/self/fd/" + std::to_string(folderFd) + "/" + hostName;
  const bool link = S_ISLNK(status.stx_mode);
  if (link) {
    data->dwFileAttributes = linkAttributes(viaFolder);
    data->dwReserved0 = IO_REPARSE_TAG_SYMLINK;
  } else {
    // Kept attributes are looked up only for entries that are not folders; a folder passes 0.
    data->dwFileAttributes = attributesOf(basic, S_ISDIR(status.stx_mode) ? 0 : keptAttributes(viaFolder));
  }
  // Not every file system records a birth time; stx_mask tells whether one was returned, and the
  // last write time stands in when it was not.
  data->ftCreationTime = toFileTime((status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_mtime);
  data->ftLastAccessTime = toFileTime(status.stx_atime);
  data->ftLastWriteTime = toFileTime(status.stx_mtime);
  // Folders and links report size 0. The 64-bit size is split into halves: 0x100000005 gives high
  // 1 and low 5.
  const ULONGLONG size = S_ISDIR(status.stx_mode) || link ? 0 : status.stx_size;
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  // At most MAX_PATH - 1 units are copied, so a longer name is cut and still ends in a zero.
  const size_t units = std::min<size_t>(name.size(), MAX_PATH - 1);
  std::memcpy(data->cFileName, name.data(), units * sizeof(WCHAR));
  return true;
}

// The object behind a find handle. It owns the finished snapshot, so files made or deleted after
// findFirst do not change what later calls return.
class FindObject : public KernelObject {
 public:
  explicit FindObject(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  // The next entry, or null when all were handed out.
  const WIN32_FIND_DATAW* next() { return next_ < entries_.size() ? &entries_[next_++].data : nullptr; }

 private:
  // Not changed after construction, so the pointer next() gives out stays valid as long as the
  // object does.
  std::vector<Entry> entries_;
  // Only moves forward, and stays at the end once there, so calls after the last entry keep
  // returning null.
  size_t next_ = 0;
};

// NTFS order: "." and ".." first, then by upper-cased name.
bool listedBefore(const Entry& a, const Entry& b) {
  // When both or neither are dot entries, the name comparison decides, which puts "." before ".."
  // because it is the shorter prefix.
  const bool aDots = a.name == u"." || a.name == u"..", bDots = b.name == u"." || b.name == u"..";
  if (aDots != bDots) return aDots;
  return upcase(a.name) < upcase(b.name);
}

}  // namespace

// Splits the path at its last separator into folder and pattern, reads the whole folder, and
// stores the sorted result behind a handle. The first entry is already used up for the caller, so
// findNext starts with the second. Wildcards are matched in the last component only.
HANDLE findFirst(const WCHAR* searchPath, WIN32_FIND_DATAW* data) {
  if (!searchPath || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string text(searchPath, wideLength(searchPath));
  const auto cut = text.find_last_of(u"\\/");
  std::u16string pattern = cut == std::u16string::npos ? text : text.substr(cut + 1);
  // The separator stays with the folder: "C:\dir\*.txt" gives "C:\dir\" and "*.txt". A bare
  // pattern searches the current folder.
  std::u16string folderName = cut == std::u16string::npos ? u"." : text.substr(0, cut + 1);
  if (folderName.size() == 3 && folderName[1] == u':') folderName += u".";  // "C:\" itself
  // A path that ends in a separator names no entry to look for, so it finds nothing.
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Taken literally, the pattern would demand a dot and miss names such as "README".
  if (pattern == u"*.*") pattern = u"*";  // every name, with or without a dot
  auto folder = resolve(folderName.c_str());
  if (!folder) return INVALID_HANDLE_VALUE;
  DIR* listing = opendir(folder->c_str());
  if (!listing) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // A drive's root lists no "." and "..", as on Windows.
  const bool isDriveRoot = *folder == "/" || (folder->parent_path() == machineRoot() &&
                                              folder->filename().string().rfind("drive_", 0) == 0);
  std::vector<Entry> entries;
  while (const dirent* item = readdir(listing)) {
    const std::string hostName = item->d_name;
    const auto name = toUtf16(hostName);
    if ((name == u"." || name == u"..") && isDriveRoot) continue;
    if (!matches(pattern, name)) continue;
    Entry entry{name, {}};
    // This must happen before closedir, which also closes the descriptor that dirfd returns.
    if (describe(dirfd(listing), hostName, name, &entry.data)) entries.push_back(std::move(entry));
  }
  closedir(listing);
  if (entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // readdir promises no order, so the sort is what makes the sequence predictable.
  std::sort(entries.begin(), entries.end(), listedBefore);
  // The list is not empty here, so the first next() below cannot return null.
  auto find = std::make_shared<FindObject>(std::move(entries));
  *data = *find->next();
  SetLastError(ERROR_SUCCESS);
  return insertHandle(find);
}

bool findNext(HANDLE handle, WIN32_FIND_DATAW* data) {
  auto find = lookupHandleAs<FindObject>(handle);
  if (!find) return false;
  // Checked before next(), so a call without a buffer does not use up an entry.
  if (!data) return failWith(ERROR_INVALID_PARAMETER);
  const auto* next = find->next();
  if (!next) return failWith(ERROR_NO_MORE_FILES);
  *data = *next;
  return true;
}

bool findClose(HANDLE handle) {
  // The type check comes first, so a handle to another kind of object is not removed through this
  // call.
  if (!lookupHandleAs<FindObject>(handle)) return false;
  return removeHandle(handle);
}

// The narrow record of a wide one; a name whose UTF-8 form does not fit is
// cut at a character boundary.
void narrowData(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA* narrow) {
  std::memset(narrow, 0, sizeof *narrow);
  narrow->dwFileAttributes = wide.dwFileAttributes;
  narrow->ftCreationTime = wide.ftCreationTime;
  narrow->ftLastAccessTime = wide.ftLastAccessTime;
  narrow->ftLastWriteTime = wide.ftLastWriteTime;
  narrow->nFileSizeHigh = wide.nFileSizeHigh;
  narrow->nFileSizeLow = wide.nFileSizeLow;
  std::string name = toUtf8(wide.cFileName);
  if (name.size() > MAX_PATH - 1) {
    // name[end] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx),
    // the cut moves back to the lead byte. A two-byte character at bytes 258 and 259 moves the cut
    // from 259 to 258 and is dropped whole.
    size_t end = MAX_PATH - 1;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
  }
  // The length is at most MAX_PATH - 1 by now, so the terminator fits too.
  std::memcpy(narrow->cFileName, name.c_str(), name.size() + 1);
}

}  // namespace platform::files

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  return platform::files::findFirst(lpFileName, lpFindFileData);
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  return platform::files::findNext(hFindFile, lpFindFileData) ? TRUE : FALSE;
}

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  // Both pointers are tested here because findFirst receives the address of the local record,
  // which is never null.
  if (!lpFileName || !lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  WIN32_FIND_DATAW wide;
  HANDLE find = platform::files::findFirst(platform::toUtf16(lpFileName).c_str(), &wide);
  // The caller's record is written only on success.
  if (find != INVALID_HANDLE_VALUE) platform::files::narrowData(wide, lpFindFileData);
  return find;
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  // Tested before the search moves on; otherwise the entry would be lost to the caller.
  if (!lpFindFileData) return platform::files::failWith(ERROR_INVALID_PARAMETER);
  WIN32_FIND_DATAW wide;
  if (!platform::files::findNext(hFindFile, &wide)) return FALSE;
  platform::files::narrowData(wide, lpFindFileData);
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) { return platform::files::findClose(hFindFile) ? TRUE : FALSE; }
