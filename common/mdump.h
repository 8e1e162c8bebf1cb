// Crash dumps: the rules by which the unhandled-exception writer names its
// dump files, recognises its earlier dumps and decides whether the drive has
// room for another. They need no system call, so they are kept apart from
// the writer and tested on their own.
#pragma once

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
