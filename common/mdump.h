// Crash dumps: the unhandled-exception writer, and the rules by which it
// names its dump files, recognises its earlier dumps and decides whether the
// drive has room for another (pure rules, tested on their own).
#pragma once

#include "common/event_log.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace mdump {

// The longest dump path, in characters.
inline constexpr size_t kMaxDumpPath = MAX_PATH;

// folder + application + "(" + version + ")" + "(%d-%.2d-%.2d)(%.2d.%.2d.%.2d)"
// of the local time + "(" + counter + ")" + ".dmp". Empty when the path would
// not fit in kMaxDumpPath characters: a cut path would name another file.
std::u16string dumpFileName(const std::u16string& folder, const std::u16string& application,
                            const std::u16string& version, const SYSTEMTIME& localTime, int counter);

// A file the writer made for this application: its name begins, without
// regard to case, with the application name and "(".
bool isDumpOfApplication(std::u16string_view fileName, std::u16string_view application);

// Whether a drive with these byte counts has at least the minimum percentage
// free. The ratio is taken of the bytes themselves, so that a drive under one
// gibibyte is judged by its real free share; an empty or unknown drive (total
// 0) has no room.
bool hasEnoughFreeSpace(ULONGLONG totalBytes, ULONGLONG freeBytes, double minimumPercent);

}  // namespace mdump

// Turns an unhandled exception anywhere in the process into one dump file,
// one event-log report and exit code 1. The settings are process-wide; the
// object holds nothing, and deleting it leaves the filter installed.
//
// Dumps hold process memory, so they go to a folder of the process's user
// alone inside the temporary folder ("CrashDumps-" and the user's SID), each
// file readable by that user only.
class MiniDumper {
 public:
  // Minimum free space 0 %, at most one dump per file name.
  MiniDumper(const std::u16string& eventLogSource, const std::u16string& applicationName,
             const std::u16string& version, DWORD dumpType, EventLogSink sink);
  // Throws "MiniDumper::MiniDumper eventLogSource was empty" (as const char*)
  // for an empty source.
  MiniDumper(const std::u16string& eventLogSource, const std::u16string& applicationName,
             const std::u16string& version, DWORD dumpType, double minimumFreePercent, int maximumDumpCount,
             EventLogSink sink);

  // Writes the dump, reports, ends the process with exit code 1.
  [[noreturn]] static LONG TopLevelFilter(PEXCEPTION_POINTERS exception);
  // A new dump file (never one that exists), its path in `path` (MAX_PATH
  // characters); INVALID_HANDLE_VALUE when none could be made. Without room
  // on the drive, after the old dumps are gone, it reports and ends the
  // process with exit code 1.
  static HANDLE CreateDumpFile(WCHAR* path);
  // True when the folder's drive has the minimum free, deleting this
  // program's oldest dumps there as long as it has not.
  static bool ensureFreeDiskSpace(const std::u16string& folder, double minimumPercent);
  // Deletes this program's oldest dump in the folder; true when one went.
  static bool deleteOldestDump(const std::u16string& folder);
  // Throws "STATUS_INVALID_CRUNTIME_PARAMETER" as const char*.
  [[noreturn]] static void throwInvalidParameter();

  // The folder dumps go to, made private to the user when missing; empty
  // when it cannot be made.
  static std::u16string dumpFolder();
};
