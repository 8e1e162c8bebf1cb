// File, folder, UUID and module helpers: free functions without state for
// job files, spool and temporary folders, new identifiers, time stamps and
// the facts about the program's own file. None throws for a missing file or
// folder: each gives false, 0 or empty text. Wide paths are UTF-16 Windows
// paths; narrow texts are in the ANSI code page.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// A new UUID in its 36-character text form, lower case, without braces.
std::string createUuidString();
std::u16string createUuidWString();

// Seconds since 1970-01-01 00:00 UTC.
int64_t currentTime();

// Whether the path names an existing file or folder.
bool fileExists(const std::u16string& path);
// Whether the path names a file itself: not a folder, and not a link or
// other reparse point that would make it stand for another file.
bool isPlainFile(const std::u16string& path);
// True when the path does not exist or was deleted; false when it exists and
// cannot be deleted (open without delete sharing, read-only, a folder).
bool deleteFileIfExists(const std::u16string& path);
// The size in bytes; 0 when the path does not exist.
uint64_t getFileSize(const std::u16string& path);

// Deletes the folder and everything in it, clearing read-only attributes
// where a deletion needs it. True when the folder itself was removed. A null
// path, a missing folder, or a path (of the folder or of an entry in it) of
// 520 characters or more gives false; entries deleted before a failure stay
// deleted.
bool deleteDirectoryTree(const WCHAR* folder);

// The non-empty pieces between ";" separators, in order.
std::vector<std::u16string> splitSemicolonList(const std::u16string& text);

// Whether a file can be created, written and read back in the folder. The
// probe file is removed in every case.
bool isFolderWritable(const std::u16string& folder);

// The running program's full path; empty when it cannot be had or fills the
// whole 260-character buffer.
std::u16string getModulePath();
// The part of getModulePath() after its last backslash; empty without one.
std::u16string getModuleFileName();

// "major.minor.build.revision" of the file's version information; empty for
// an empty path or a file without one.
std::u16string getFileVersionString(const std::u16string& path);

// Whether the name's part from its last "." equals the extension (with its
// dot) without regard to case; false for names shorter than 4 characters or
// without a ".".
bool hasExtension(const std::string& fileName, const std::string& extension);

// Appends every file below the folder whose extension matches ("*" matches
// every file): top-level files by name, deeper ones by their path relative
// to the folder (backslashes), in the listing order of each folder, a sub
// folder's files where the sub folder was listed.
void findFilesByExtension(const std::string& folder, const std::string& extension, std::vector<std::string>& found);
