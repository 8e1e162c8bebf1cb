/*
 * Wraps Windows calls for work on files, folders, identifiers and the running program, and reports
 * failure through plain results such as false, 0 or empty text. The functions keep no state
 * between calls. Two of them walk a folder tree by recursion: deleteDirectoryTree checks and trims
 * its path, then deleteTree empties a folder before removing it, while findFilesByExtension starts
 * findBelow, which collects names and changes nothing on disk. Search and file handles sit in
 * scoped owners, and several steps work only once those have closed.
 */
#include "common/file_helpers.h"
#include "common/scoped_handle.h"

#include <rpc.h>

#include <cctype>
#include <cstdio>
#include <ctime>

namespace {

constexpr size_t kModulePathBuffer = MAX_PATH;
constexpr size_t kTreePathBuffer = 520;  // characters, terminator included

bool fileStatus(const std::u16string& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, data) != FALSE;
}

bool isDotEntry(const WCHAR* name) {
  return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

// Windows refuses to delete a read-only file, so a failed try is repeated once with that attribute
// cleared. A failure for another reason leaves the attributes alone.
bool deleteFileClearingReadOnly(const std::u16string& path) {
  if (DeleteFileW(path.c_str())) return true;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return false;
  SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  return DeleteFileW(path.c_str()) != FALSE;
}

// Deletes a folder whose path fits the buffer and has no trailing backslash.
bool deleteTree(const std::u16string& folder) {
  WIN32_FIND_DATAW entry;
  ScopedFindHandle listing(FindFirstFileW((folder + u"\\*").c_str(), &entry));
  if (!listing) return false;
  bool stopped = false;
  do {
    // In a do loop, continue goes to the condition, so the search still moves on. Without this
    // check the recursion would enter the same folder again through its dot entry.
    if (isDotEntry(entry.cFileName)) continue;
    const std::u16string path = folder + u"\\" + entry.cFileName;
    // A path that does not fit is refused rather than acted on shortened.
    const bool done = path.size() < kTreePathBuffer &&
                      ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? deleteTree(path)
                                                                           : deleteFileClearingReadOnly(path));
    stopped = !done;
  } while (!stopped && FindNextFileW(listing.get(), &entry));
  listing.reset();  // an open search keeps the folder from being removed
  // After a stop, the entry that would not go is still inside, so this call fails and the result
  // is false without a look at stopped.
  return RemoveDirectoryW(folder.c_str()) != FALSE;
}

bool isSeparatorBefore(const std::string& folder) { return !folder.empty() && folder.back() == '\\'; }

// The folder is the real path to search and relative the path to report, and both grow by the same
// name: below C:\jobs, the sub folder a is searched as C:\jobs\a and its file b.txt is added as
// a\b.txt.
void findBelow(const std::string& folder, const std::string& relative, const std::string& extension,
               std::vector<std::string>& found) {
  const std::string pattern = folder + (isSeparatorBefore(folder) ? "" : "\\") + "*";
  WIN32_FIND_DATAA entry;
  const ScopedFindHandle listing(FindFirstFileA(pattern.c_str(), &entry));
  if (!listing) return;
  do {
    const std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    const std::string shown = relative.empty() ? name : relative + "\\" + name;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      findBelow(folder + (isSeparatorBefore(folder) ? "" : "\\") + name, shown, extension, found);
    } else if (extension == "*" || hasExtension(name, extension)) {
      found.push_back(shown);
    }
  } while (FindNextFileA(listing.get(), &entry));
}

}  // namespace

std::string createUuidString() {
  UUID uuid;
  UuidCreate(&uuid);
  RPC_CSTR text = nullptr;
  if (UuidToStringA(&uuid, &text) != RPC_S_OK) return {};
  std::string out(reinterpret_cast<const char*>(text));
  RpcStringFreeA(&text);
  return out;
}

std::u16string createUuidWString() {
  UUID uuid;
  UuidCreate(&uuid);
  RPC_WSTR text = nullptr;
  if (UuidToStringW(&uuid, &text) != RPC_S_OK) return {};
  std::u16string out(text);
  RpcStringFreeW(&text);
  return out;
}

int64_t currentTime() { return static_cast<int64_t>(std::time(nullptr)); }

bool fileExists(const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return fileStatus(path, &data);
}

bool isPlainFile(const std::u16string& path) {
  // For a link this gives the attributes of the link itself, not of its target, which is what lets
  // the reparse point test work.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

bool deleteFileIfExists(const std::u16string& path) {
  if (!fileExists(path)) return true;
  return DeleteFileW(path.c_str()) != FALSE;
}

uint64_t getFileSize(const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!fileStatus(path, &data)) return 0;
  // The cast comes first because shifting a 32-bit DWORD by 32 is undefined. High 1 and low 5 give
  // 4294967301.
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool deleteDirectoryTree(const WCHAR* folder) {
  if (!folder) return false;
  std::u16string path(folder);
  if (path.size() >= kTreePathBuffer) return false;
  if (!path.empty() && path.back() == u'\\') path.pop_back();
  return deleteTree(path);
}

std::vector<std::u16string> splitSemicolonList(const std::u16string& text) {
  std::vector<std::u16string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(u';', start);
    const std::u16string piece = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::u16string::npos) return pieces;
    // This is at most the text's length, which substr still accepts. For a;;b; start runs 0, 2, 3,
    // 5, and the empty pieces at 2 and 5 are dropped, leaving a and b.
    start = end + 1;
  }
}

bool isFolderWritable(const std::u16string& folder) {
  WCHAR probe[MAX_PATH];
  if (GetTempFileNameW(folder.c_str(), u"Vmr", 0, probe) == 0) return false;
  bool written = false, readBack = false;
  // Share mode 0 lets nothing else open the file, so this handle's scope must end before the probe
  // is opened again for reading.
  if (const ScopedHandle file(CreateFileW(probe, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      file) {
    DWORD count = 0;
    written = WriteFile(file.get(), "test", 4, &count, nullptr) && count == 4;
  }
  if (written) {
    if (const ScopedHandle file(CreateFileW(probe, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                            nullptr));
        file) {
      char byte = 0;
      DWORD count = 0;
      readBack = ReadFile(file.get(), &byte, 1, &count, nullptr) && count == 1;
    }
  }
  DeleteFileW(probe);
  return readBack;
}

std::u16string getModulePath() {
  WCHAR buffer[kModulePathBuffer];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, kModulePathBuffer);
  // A path that fills the buffer may have been cut: no path rather than a
  // wrong one.
  if (length == 0 || length >= kModulePathBuffer) return {};
  return std::u16string(buffer, length);
}

std::u16string getModuleFileName() {
  const std::u16string path = getModulePath();
  const size_t slash = path.find_last_of(u'\\');
  return slash == std::u16string::npos ? std::u16string() : path.substr(slash + 1);
}

std::u16string getFileVersionString(const std::u16string& path) {
  if (path.empty()) return {};
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return {};
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path.c_str(), handle, size, block.data())) return {};
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The pointer received here leads into block, not to a copy, so block must live until the text
  // is made.
  if (!VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length) || !fixed) return {};
  char text[64];
  // Each DWORD holds two of the numbers: 0x00020005 and 0x0001000A give 2.5.1.10.
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
  return std::u16string(text, text + std::char_traits<char>::length(text));  // ASCII digits and dots
}

bool hasExtension(const std::string& fileName, const std::string& extension) {
  if (fileName.size() < 4) return false;
  const size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos) return false;
  // Only the last dot counts: report.tar.GZ has the part .GZ, which matches .gz but not .tar.gz.
  const std::string part = fileName.substr(dot);
  if (part.size() != extension.size()) return false;
  // The casts are needed because tolower is undefined for negative char values, which ANSI letters
  // above 127 can have.
  for (size_t i = 0; i < part.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(part[i])) != std::tolower(static_cast<unsigned char>(extension[i])))
      return false;
  return true;
}

void findFilesByExtension(const std::string& folder, const std::string& extension, std::vector<std::string>& found) {
  findBelow(folder, "", extension, found);
}
