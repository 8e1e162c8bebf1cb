/*
 * Writes a minidump when the process meets an unhandled exception, then ends the process with exit
 * code 1. The constructor stores its arguments in one process-wide object and installs the filter,
 * so a later instance replaces the settings of an earlier one. The filter loads the debug help
 * library, has a new file created in a folder named after the user, with older dumps deleted first
 * if space is short, and writes the dump into it. Outcomes go to the event log sink when one was
 * given.
 */
#include "common/mdump.h"

#include "common/private_attributes.h"
#include "common/scoped_handle.h"
#include "common/string_helpers.h"

#include <dbghelp.h>

#include <algorithm>
#include <vector>

namespace mdump {

// The folder must already end with a backslash, since nothing is put between it and the
// application name. Month, day and time are padded to two digits, so month 3 becomes 03, and
// counter 1 ends the name in "(1).dmp". The result is empty when the path has kMaxDumpPath
// characters or more.
std::u16string dumpFileName(const std::u16string& folder, const std::u16string& application,
                            const std::u16string& version, const SYSTEMTIME& localTime, int counter) {
  std::u16string path = folder + application + u"(" + version + u")";
  path += formatString(u"(%d-%.2d-%.2d)(%.2d.%.2d.%.2d)", localTime.wYear, localTime.wMonth, localTime.wDay,
                       localTime.wHour, localTime.wMinute, localTime.wSecond);
  path += formatString(u"(%d).dmp", counter);
  return path.size() < kMaxDumpPath ? path : std::u16string();
}

// The opening bracket belongs to the prefix so that one application's name may begin another's:
// "App(" does not match a dump of "AppServer", whose fourth character is "S".
bool isDumpOfApplication(std::u16string_view fileName, std::u16string_view application) {
  const std::u16string prefix = std::u16string(application) + u"(";
  if (fileName.size() < prefix.size()) return false;
  return compareNoCase(std::u16string(fileName.substr(0, prefix.size())).c_str(), prefix.c_str()) == 0;
}

bool hasEnoughFreeSpace(ULONGLONG totalBytes, ULONGLONG freeBytes, double minimumPercent) {
  // Avoids a division by zero; a volume of unknown size counts as full. Otherwise 25 free bytes of
  // 100 give 25.0, which meets a minimum of 25 but not one of 30.
  if (totalBytes == 0) return false;
  return static_cast<double>(freeBytes) / static_cast<double>(totalBytes) * 100.0 >= minimumPercent;
}

}  // namespace mdump

// ---------------------------------------------------------------------------
// The writer.


namespace {

using MiniDumpWriteDumpFunction = BOOL (*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                           PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// Set once by the constructor, read by the filter.
struct DumpSettings {
  std::u16string source;
  std::u16string application;
  std::u16string version;
  DWORD dumpType = 0;
  double minimumFreePercent = 0;
  // The highest counter tried in a file name under one timestamp.
  int maximumDumpCount = 1;
  EventLogSink sink = nullptr;
  std::u16string userSid;  // whose private folder the dumps go to
};

DumpSettings& settings() {
  static DumpSettings* const instance = new DumpSettings;  // outlives static destructors
  return *instance;
}

// The lossy conversion is the fallback, so that text which cannot become UTF-8 does not cost the
// whole log message.
std::string toAnsi(const std::u16string& text) {
  try {
    return wideToUtf8(text);
  } catch (...) {
    return wideToNarrowLossy(text);
  }
}

void report(const char* function, int line, const std::string& message) {
  const DumpSettings& s = settings();
  if (s.sink) s.sink(EventSinkLevel::Error, toAnsi(s.source), "mdump", function, line, message);
}

std::u16string temporaryFolder() {
  WCHAR path[MAX_PATH] = {};
  const DWORD length = GetTempPathW(MAX_PATH, path);
  // When the buffer is too small, GetTempPathW returns the size it needs, so a result of MAX_PATH
  // or more means that path holds no usable text.
  if (length == 0 || length >= MAX_PATH) return u"c:\\windows\\temp\\";
  return std::u16string(path, length);
}

ULONGLONG ticksOf(const FILETIME& time) {
  // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. The joined
  // value lets two times be compared as plain integers.
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The program's own folder with its last backslash; empty when unknown.
std::u16string programFolder() {
  WCHAR path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A truncated path is reported as a length equal to the buffer size, so it is rejected here too.
  if (length == 0 || length >= MAX_PATH) return {};
  const std::u16string program(path, length);
  const size_t slash = program.find_last_of(u'\\');
  return slash == std::u16string::npos ? std::u16string() : program.substr(0, slash + 1);
}

// The copy beside the program is tried first by its full path; the bare name, left to the system's
// search order, is the fallback.
HMODULE loadDebugHelp() {
  const std::u16string own = programFolder();
  if (!own.empty())
    if (HMODULE module = LoadLibraryW((own + u"DBGHELP.DLL").c_str())) return module;
  return LoadLibraryW(u"DBGHELP.DLL");
}

[[noreturn]] void endProcess() { ExitProcess(1); }

}  // namespace

// With a minimum of 0.0 percent the space check passes on a volume of nonzero size, so no old dump
// is deleted to make room.
MiniDumper::MiniDumper(const std::u16string& eventLogSource, const std::u16string& applicationName,
                       const std::u16string& version, DWORD dumpType, EventLogSink sink)
    : MiniDumper(eventLogSource, applicationName, version, dumpType, 0.0, 1, sink) {}

MiniDumper::MiniDumper(const std::u16string& eventLogSource, const std::u16string& applicationName,
                       const std::u16string& version, DWORD dumpType, double minimumFreePercent,
                       int maximumDumpCount, EventLogSink sink) {
  // Thrown before the shared settings are touched, so a refused construction leaves an earlier
  // instance's settings and filter in force.
  if (eventLogSource.empty()) throw "MiniDumper::MiniDumper eventLogSource was empty";
  DumpSettings& s = settings();
  s.source = eventLogSource;
  s.application = applicationName;
  s.version = version;
  s.dumpType = dumpType;
  s.minimumFreePercent = minimumFreePercent;
  s.maximumDumpCount = maximumDumpCount;
  s.sink = sink;
  s.userSid = currentUserSidText();
  // Installed last, because the filter can run from this point on and reads the settings stored
  // above.
  SetUnhandledExceptionFilter(&MiniDumper::TopLevelFilter);
}

std::u16string MiniDumper::dumpFolder() {
  const DumpSettings& s = settings();
  // The SID is needed for both the folder's name and its attributes, so without it no dump is
  // written.
  if (s.userSid.empty()) return {};
  const std::u16string folder = temporaryFolder() + u"CrashDumps-" + s.userSid + u"\\";
  PrivateAttributes attributes(s.userSid);
  if (!attributes.valid()) return {};
  if (!CreateDirectoryW(folder.c_str(), attributes.get()) && GetLastError() != ERROR_ALREADY_EXISTS) return {};
  return folder;
}

// The library and its entry point are checked before the file is created, so that a missing one
// leaves no empty dump behind. No value is returned because each path ends in endProcess().
LONG MiniDumper::TopLevelFilter(PEXCEPTION_POINTERS exception) {
  const HMODULE debugHelp = loadDebugHelp();
  if (!debugHelp) {
    report("MiniDumper::TopLevelFilter", __LINE__,
           formatString("Unhandled exception - Failed to create dump file: DBGHELP.DLL not found (error %lu)",
                        static_cast<unsigned long>(GetLastError())));
    endProcess();
  }
  const auto writeDump = reinterpret_cast<MiniDumpWriteDumpFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(debugHelp, "MiniDumpWriteDump")));
  if (!writeDump) {
    report("MiniDumper::TopLevelFilter", __LINE__, "Unhandled exception - Failed to create dump file: DBGHELP.DLL too old");
    endProcess();
  }
  WCHAR path[MAX_PATH] = {};
  ScopedHandle file(CreateDumpFile(path));
  if (!file) {
    report("MiniDumper::TopLevelFilter", __LINE__,
           formatString("Unhandled exception - Failed to create dump file '%s' (error %lu)", toAnsi(path),
                        static_cast<unsigned long>(GetLastError())));
    endProcess();
  }
  // The filter runs on the thread that raised the exception, so the current thread id is the right
  // one. FALSE says that the exception pointers belong to this process's own memory.
  MINIDUMP_EXCEPTION_INFORMATION information{GetCurrentThreadId(), exception, FALSE};
  const BOOL written = writeDump(GetCurrentProcess(), GetCurrentProcessId(), file.get(),
                                 static_cast<MINIDUMP_TYPE>(settings().dumpType), &information, nullptr, nullptr);
  report("MiniDumper::TopLevelFilter", __LINE__,
         (written ? "Unhandled exception - wrote memory dump to " : "Unhandled exception - failed to write memory dump to ") +
             toAnsi(path));
  file.reset();  // the process ends without running destructors
  endProcess();
}

HANDLE MiniDumper::CreateDumpFile(WCHAR* path) {
  const DumpSettings& s = settings();
  // Stays empty when no folder is available, and the filter's failure message then shows an empty
  // name.
  path[0] = u'\0';
  const std::u16string folder = dumpFolder();
  if (folder.empty()) return INVALID_HANDLE_VALUE;
  if (!ensureFreeDiskSpace(folder, s.minimumFreePercent)) {
    report("MiniDumper::CreateDumpFile", __LINE__,
           "Create Dump file failed! No enough disk space available on host machine");
    endProcess();
  }
  SYSTEMTIME now{};
  GetLocalTime(&now);
  PrivateAttributes attributes(s.userSid);
  // The time is read once, so the names tried differ only in the counter. With a maximum of 3, the
  // counters 1, 2 and 3 are tried, and the call fails if all three files exist.
  for (int counter = 1;; ++counter) {
    const std::u16string name = mdump::dumpFileName(folder, s.application, s.version, now, counter);
    if (name.empty()) {  // a cut path would name another file
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return INVALID_HANDLE_VALUE;
    }
    std::copy(name.begin(), name.end(), path);
    path[name.size()] = u'\0';
    // CREATE_NEW fails on an existing file instead of overwriting it, which is what moves the loop
    // to the next counter.
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, attributes.get(), CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    if (GetLastError() != ERROR_FILE_EXISTS || counter >= s.maximumDumpCount) return INVALID_HANDLE_VALUE;
  }
}

bool MiniDumper::ensureFreeDiskSpace(const std::u16string& folder, double minimumPercent) {
  // Each pass deletes one dump and measures again. The loop ends when there is room, when the
  // volume cannot be queried, or when no dump is left that can be deleted.
  for (;;) {
    ULARGE_INTEGER available{}, total{}, free{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, &total, &free)) return false;
    if (mdump::hasEnoughFreeSpace(total.QuadPart, free.QuadPart, minimumPercent)) return true;
    if (!deleteOldestDump(folder)) return false;
  }
}

bool MiniDumper::deleteOldestDump(const std::u16string& folder) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // Starting from the present means that a dump with a later creation time is not chosen. With now
  // at 500 and dumps from 300 and 200, the search takes 300 first and then settles on 200.
  ULONGLONG oldest = ticksOf(now);
  std::u16string oldestName;
  WIN32_FIND_DATAW entry{};
  const ScopedFindHandle listing(FindFirstFileW((folder + u"*.*").c_str(), &entry));
  if (!listing) return false;
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (!mdump::isDumpOfApplication(entry.cFileName, settings().application)) continue;
    if (ticksOf(entry.ftCreationTime) < oldest) {
      oldest = ticksOf(entry.ftCreationTime);
      oldestName = entry.cFileName;
    }
  } while (FindNextFileW(listing.get(), &entry));
  // Without a match the name is empty and the result false, which stops the caller's loop.
  return !oldestName.empty() && DeleteFileW((folder + oldestName).c_str());
}

// Throws a string literal, which a handler for std::exception does not catch.
void MiniDumper::throwInvalidParameter() { throw "STATUS_INVALID_CRUNTIME_PARAMETER"; }
