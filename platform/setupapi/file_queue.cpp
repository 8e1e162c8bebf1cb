// SetupAPI file queues, the default queue callback and OEM INF copies. Paths
// are Windows paths; their host files are found without regard to case.
#include <errhandlingapi.h>
#include <handleapi.h>
#include <platform/handles.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <setupapi.h>
#include <sysinfoapi.h>
#include <winerror.h>
#include <winver.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One copy as it was requested. The strings are owned, so the caller's buffers may go as soon as
// the request is queued. The source folder already has root and path joined, and the target name
// is already filled in.
struct QueuedCopy {
  std::u16string sourceFolder;
  std::u16string sourceName;
  std::u16string description;
  std::u16string tagFile;
  std::u16string targetFolder;
  std::u16string targetName;
  DWORD style = 0;
};

// Copies wait here in the order they were queued, and that is the order in which they are
// committed. The mutex guards the list.
struct FileQueue : platform::KernelObject {
  std::mutex mutex;
  std::vector<QueuedCopy> copies;
};

// Made by SetupInitDefaultQueueCallbackEx and freed by SetupTermDefaultQueueCallback. The magic
// lets the default callback refuse a context of another kind.
struct DefaultCallbackContext {
  DWORD magic = kMagic;
  static constexpr DWORD kMagic = 0x51434244;  // "DBCQ"
};

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Turns an optional argument that was left null into an empty string, which joined and the tag
// file check treat as absent.
std::u16string text(PCWSTR value) { return value ? std::u16string(value) : std::u16string(); }

// Windows path parts joined with one "\" between them; empty parts add nothing.
std::u16string joined(std::initializer_list<std::u16string_view> parts) {
  std::u16string path;
  for (auto part : parts) {
    if (part.empty()) continue;
    // The parts "c:\src\", "\x86", "" and "a.sys" give "c:\src\x86\a.sys": one separator is
    // dropped at the first join and one added at the last. Leading backslashes of the first part
    // stay, since the path is still empty then.
    if (!path.empty() && path.back() != u'\\' && part.front() != u'\\') path += u'\\';
    if (!path.empty() && path.back() == u'\\' && part.front() == u'\\') part.remove_prefix(1);
    path += part;
  }
  return path;
}

std::optional<fs::path> existingFile(const std::u16string& windowsPath) {
  const auto host = platform::hostPath(windowsPath);
  std::error_code error;
  // The error_code overload keeps a failed lookup from throwing. A folder of that name does not
  // count as a file.
  if (!host || !fs::is_regular_file(*host, error)) return std::nullopt;
  return host;
}

// The file version packed high part first, or nothing for a file without one.
std::optional<unsigned long long> fileVersion(const std::u16string& windowsPath) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(windowsPath.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(windowsPath.c_str(), 0, size, block.data())) return std::nullopt;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // The info pointer leads into block, so it must be read before the vector goes out of scope.
  if (!VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&info), &length) || !info) return std::nullopt;
  // Version 5.1.2600.0 has the halves 0x00050001 and 0x0A280000 and packs to 0x000500010A280000,
  // so a plain integer comparison orders versions. The cast comes first because a 32-bit value
  // cannot be shifted by 32.
  return (static_cast<unsigned long long>(info->dwFileVersionMS) << 32) | info->dwFileVersionLS;
}

bool targetIsNewer(const std::u16string& source, const std::u16string& target) {
  const auto targetVersion = fileVersion(target);
  const auto sourceVersion = fileVersion(source);
  // If either file has no version, or both are equal, the target does not count as newer and the
  // copy goes ahead without a question.
  return targetVersion && sourceVersion && *targetVersion > *sourceVersion;
}

bool mediaPresent(const QueuedCopy& copy, const std::u16string& source) {
  // Without a tag file there is nothing to recognise the media by, so it counts as present. If the
  // tag file is there but the source is not, the copy is tried and fails later as a copy error.
  if (copy.tagFile.empty() || existingFile(source)) return true;
  return existingFile(joined({copy.sourceFolder, copy.tagFile})).has_value();
}

DWORD copyFile(const std::u16string& source, const std::u16string& target) {
  const auto from = existingFile(source);
  // The source is checked first, so a missing one does not leave new target folders behind.
  if (!from) return ERROR_FILE_NOT_FOUND;
  unsigned long pathError = 0;
  const auto to = platform::hostPath(target, &pathError);
  if (!to) return pathError ? static_cast<DWORD>(pathError) : ERROR_PATH_NOT_FOUND;
  std::error_code error;
  fs::create_directories(to->parent_path(), error);
  // The error is tested and not the return value, which is false as well when the folders already
  // exist.
  if (error) return ERROR_PATH_NOT_FOUND;
  fs::copy_file(*from, *to, fs::copy_options::overwrite_existing, error);
  // Whatever made the copy fail is reported as access denied, and that code is what the callback
  // and the caller of the commit see.
  return error ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

// Done and Skipped both let the commit go on to the next copy. Aborted ends it, with the last
// error already set.
enum class Outcome { Done, Skipped, Aborted };

UINT tell(PSP_FILE_CALLBACK_W callback, PVOID context, UINT notification, const void* first, UINT_PTR second = 0) {
  return callback(context, notification, reinterpret_cast<UINT_PTR>(first), second);
}

// One queued copy through the callback; the error of an abort is set.
Outcome commitCopy(const QueuedCopy& copy, PSP_FILE_CALLBACK_W callback, PVOID context) {
  const auto source = joined({copy.sourceFolder, copy.sourceName});
  const auto target = joined({copy.targetFolder, copy.targetName});
  if (!mediaPresent(copy, source)) {
    // The structure borrows its strings from the queued copy, so the callback may use them only
    // during the call.
    const SOURCE_MEDIA_W media{nullptr, copy.tagFile.c_str(), copy.description.c_str(), copy.sourceFolder.c_str(),
                               copy.sourceName.c_str(), 0};
    const UINT answer = tell(callback, context, SPFILENOTIFY_NEEDMEDIA, &media);
    // The comma runs fail for its last error and drops its FALSE; the value returned is Aborted.
    if (answer == FILEOP_ABORT) return fail(ERROR_FILE_NOT_FOUND), Outcome::Aborted;
    if (answer == FILEOP_SKIP) return Outcome::Skipped;
  }
  FILEPATHS_W paths{target.c_str(), source.c_str(), ERROR_SUCCESS, copy.style};
  const bool exists = existingFile(target).has_value();
  // The style checks come before the first STARTCOPY, so a file they rule out is skipped without a
  // start or end notification.
  if ((copy.style & SP_COPY_NOOVERWRITE) && exists) return Outcome::Skipped;
  if ((copy.style & SP_COPY_REPLACEONLY) && !exists) return Outcome::Skipped;
  // The callback is asked only if the target is newer, and a zero answer keeps the target. The
  // default callback answers FALSE, so with it newer files survive.
  if ((copy.style & SP_COPY_NEWER_OR_SAME) && exists && targetIsNewer(source, target) &&
      !tell(callback, context, SPFILENOTIFY_TARGETNEWER, &paths))
    return Outcome::Skipped;
  // An answer to COPYERROR other than abort or skip starts another round, including a new
  // STARTCOPY. The loop ends with a successful copy, a skip or an abort.
  for (;;) {
    const UINT start = tell(callback, context, SPFILENOTIFY_STARTCOPY, &paths);
    if (start == FILEOP_ABORT) return fail(ERROR_CANCELLED), Outcome::Aborted;
    if (start == FILEOP_SKIP) return Outcome::Skipped;
    paths.Win32Error = copyFile(source, target);
    if (paths.Win32Error == ERROR_SUCCESS) break;
    const UINT answer = tell(callback, context, SPFILENOTIFY_COPYERROR, &paths);
    if (answer == FILEOP_ABORT) return fail(paths.Win32Error), Outcome::Aborted;
    if (answer == FILEOP_SKIP) return Outcome::Skipped;
  }
  tell(callback, context, SPFILENOTIFY_ENDCOPY, &paths);
  return Outcome::Done;
}

std::u16string windowsInfFolder() {
  WCHAR windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  return joined({windows, u"inf"});
}

std::optional<std::string> contentOf(const fs::path& file) {
  // Binary mode keeps the bytes as they are, so contents can be compared exactly. An empty file
  // gives an empty string, which is different from a file that cannot be opened.
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The oemN.inf already holding this content, if any.
std::optional<std::u16string> sameOemInf(const fs::path& folder, const std::string& content) {
  std::error_code error;
  // With the error_code overload a folder that cannot be opened yields no entries, and the search
  // finds nothing.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const auto name = entry.path().filename().u16string();
    if (!platform::equalsNoCase(name.substr(0, 3), u"oem")) continue;
    // A file that cannot be opened gives an empty optional, which never equals the content.
    if (contentOf(entry.path()) == content) return name;
  }
  return std::nullopt;
}

// A fresh oemN.inf with the content: N is the lowest free number. Creation
// is exclusive, so that two installs at once take two names.
std::optional<std::u16string> newOemInf(const fs::path& folder, const std::string& content) {
  for (unsigned number = 0; number < 100000; ++number) {
    const auto name = u"oem" + fs::path(std::to_string(number)).u16string() + u".inf";
    const auto file = folder / fs::path(name);
    // The x flag makes fopen fail if the file exists. With oem0.inf and oem1.inf taken, the first
    // two rounds end in EEXIST and the third creates oem2.inf. Any other error ends the search, as
    // a higher number would not help.
    std::FILE* out = std::fopen(file.c_str(), "wbx");
    if (!out) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
    // The close is tested first so that it happens even after a short write. It can fail on its
    // own when buffered data cannot be flushed.
    if (std::fclose(out) != 0 || !written) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

BOOL answerPath(const std::u16string& path, size_t nameAt, PWSTR buffer, DWORD size, PDWORD required,
                PWSTR* component) {
  const DWORD needed = static_cast<DWORD>(path.size() + 1);
  // The size is set before the buffer is looked at, so a caller can pass a null buffer to ask for
  // it. It counts characters with the terminator: "c:\windows\inf\oem3.inf" needs 24, and its name
  // starts at 15.
  if (required) *required = needed;
  if (!buffer) return TRUE;
  if (size < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, path.c_str(), needed * sizeof(WCHAR));
  if (component) *component = buffer + nameAt;
  return TRUE;
}

}  // namespace

HSPFILEQ SetupOpenFileQueue(void) {
  SetLastError(ERROR_SUCCESS);
  return platform::insertHandle(std::make_shared<FileQueue>());
}

BOOL SetupCloseFileQueue(HSPFILEQ QueueHandle) {
  // The lookup by type refuses handles to other kinds of object, which CloseHandle would otherwise
  // close.
  if (!platform::lookupHandleAs<FileQueue>(QueueHandle)) return fail(ERROR_INVALID_HANDLE);
  return CloseHandle(QueueHandle);
}

BOOL SetupQueueCopyW(HSPFILEQ QueueHandle, PCWSTR SourceRootPath, PCWSTR SourcePath, PCWSTR SourceFilename,
                     PCWSTR SourceDescription, PCWSTR SourceTagfile, PCWSTR TargetDirectory, PCWSTR TargetFilename,
                     DWORD CopyStyle) {
  auto queue = platform::lookupHandleAs<FileQueue>(QueueHandle);
  if (!queue) return fail(ERROR_INVALID_HANDLE);
  // Only the source name and the target folder are required. Whether the source exists is not
  // checked until the commit.
  if (!SourceFilename || !*SourceFilename || !TargetDirectory || !*TargetDirectory)
    return fail(ERROR_INVALID_PARAMETER);
  QueuedCopy copy{joined({text(SourceRootPath), text(SourcePath)}),
                  SourceFilename,
                  text(SourceDescription),
                  text(SourceTagfile),
                  TargetDirectory,
                  TargetFilename && *TargetFilename ? std::u16string(TargetFilename) : std::u16string(SourceFilename),
                  CopyStyle};
  std::lock_guard lock(queue->mutex);
  queue->copies.push_back(std::move(copy));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupCommitFileQueueW(HWND /*Owner*/, HSPFILEQ QueueHandle, PSP_FILE_CALLBACK_W MsgHandler, PVOID Context) {
  auto queue = platform::lookupHandleAs<FileQueue>(QueueHandle);
  if (!queue) return fail(ERROR_INVALID_HANDLE);
  if (!MsgHandler) return fail(ERROR_INVALID_PARAMETER);
  std::vector<QueuedCopy> copies;
  {
    std::lock_guard lock(queue->mutex);
    // Taking the whole list under the lock lets the callbacks run without it, so a callback may
    // queue more copies without a deadlock. Those wait for the next commit, and the copies taken
    // here are gone from the queue however this one ends.
    copies.swap(queue->copies);
  }
  // A zero answer cancels before any file is touched, and no ENDQUEUE follows.
  if (!MsgHandler(Context, SPFILENOTIFY_STARTQUEUE, 0, 0)) return fail(ERROR_CANCELLED);
  bool aborted = false;
  for (const auto& copy : copies)
    if (commitCopy(copy, MsgHandler, Context) == Outcome::Aborted) {
      // The remaining copies are dropped, while files already copied stay in place.
      aborted = true;
      break;
    }
  // Saved before ENDQUEUE, because the callback may change the last error.
  const DWORD error = aborted ? GetLastError() : ERROR_SUCCESS;
  MsgHandler(Context, SPFILENOTIFY_ENDQUEUE, aborted ? 0 : 1, 0);
  SetLastError(error);
  return !aborted;
}

PVOID SetupInitDefaultQueueCallbackEx(HWND /*HWndOwner*/, HWND /*AlternateProgressWindow*/, UINT /*ProgressMessage*/,
                                      DWORD /*Reserved1*/, PVOID /*Reserved2*/) {
  // The caller passes this context to the commit with the default callback and has to free it with
  // SetupTermDefaultQueueCallback.
  return new DefaultCallbackContext;
}

void SetupTermDefaultQueueCallback(PVOID Context) { delete static_cast<DefaultCallbackContext*>(Context); }

UINT SetupDefaultQueueCallbackW(PVOID Context, UINT Notification, UINT_PTR /*Param1*/, UINT_PTR /*Param2*/) {
  const auto* context = static_cast<const DefaultCallbackContext*>(Context);
  if (!context || context->magic != DefaultCallbackContext::kMagic) {
    SetLastError(ERROR_INVALID_PARAMETER);
    // FILEOP_ABORT is zero, so a wrong context already makes the commit stop at STARTQUEUE.
    return FILEOP_ABORT;
  }
  switch (Notification) {
    case SPFILENOTIFY_STARTQUEUE:
    case SPFILENOTIFY_ENDQUEUE:
    case SPFILENOTIFY_ENDCOPY:
      return TRUE;
    case SPFILENOTIFY_STARTCOPY:
      return FILEOP_DOIT;
    case SPFILENOTIFY_TARGETNEWER:
      return FALSE;
    default:  // absent media, copy errors: no window to ask anyone
      return FILEOP_ABORT;
  }
}

BOOL SetupCopyOEMInfW(PCWSTR SourceInfFileName, PCWSTR /*OEMSourceMediaLocation*/, DWORD OEMSourceMediaType,
                      DWORD CopyStyle, PWSTR DestinationInfFileName, DWORD DestinationInfFileNameSize,
                      PDWORD RequiredSize, PWSTR* DestinationInfFileNameComponent) {
  if (!SourceInfFileName || OEMSourceMediaType > SPOST_URL) return fail(ERROR_INVALID_PARAMETER);
  const auto source = existingFile(SourceInfFileName);
  const auto content = source ? contentOf(*source) : std::nullopt;
  if (!content) return fail(ERROR_FILE_NOT_FOUND);
  const auto infFolder = windowsInfFolder();
  const auto hostFolder = platform::hostPath(infFolder);
  std::error_code error;
  // The comma form tests the error alone, since create_directories also returns false for a folder
  // that is already there.
  if (!hostFolder || (fs::create_directories(*hostFolder, error), error)) return fail(ERROR_PATH_NOT_FOUND);

  static std::mutex copying;  // threads of one process: one name each
  // The search and the creation have to be one step: otherwise two threads with the same content
  // could both find no match and store it twice.
  std::lock_guard lock(copying);
  const auto existing = sameOemInf(*hostFolder, *content);
  const auto name = existing ? existing : newOemInf(*hostFolder, *content);
  if (!name) return fail(ERROR_ACCESS_DENIED);
  const auto path = joined({infFolder, *name});
  // The file is in place before the buffer is checked. After ERROR_INSUFFICIENT_BUFFER a second
  // call with the same content finds that file and gets the same name.
  if (!answerPath(path, path.size() - name->size(), DestinationInfFileName, DestinationInfFileNameSize, RequiredSize,
                  DestinationInfFileNameComponent))
    return FALSE;
  // Tested after the path has been answered, so the caller learns the name of the existing copy
  // even though the call fails.
  if (existing && (CopyStyle & SP_COPY_NOOVERWRITE)) return fail(ERROR_FILE_EXISTS);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
