// What the file calls share: resolving a Windows path argument and turning
// a host failure into its Win32 error.
#pragma once

#include <wintypes.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace platform::files {

// The host path of a path argument, or nothing with the last error set
// (ERROR_PATH_NOT_FOUND for a null or empty path).
std::optional<std::filesystem::path> resolve(const WCHAR* path);

// The Win32 error for an errno from an operation on `path`: a missing file
// in an existing folder is ERROR_FILE_NOT_FOUND, a missing folder on the way
// ERROR_PATH_NOT_FOUND.
DWORD errorFor(int error, const std::filesystem::path& path);

// Sets the last error for errno on `path`; returns FALSE for chaining.
BOOL fail(int error, const std::filesystem::path& path);
BOOL failWith(DWORD error);

// stat that fills *status; false with the last error set.
bool statPath(const std::filesystem::path& path, struct stat* status);
// lstat likewise: a symbolic link is described, not followed.
bool linkStatPath(const std::filesystem::path& path, struct stat* status);

// The attributes of a symbolic link, as Windows reports a reparse point:
// the directory bit when its target is a folder.
DWORD linkAttributes(const std::filesystem::path& path);

// Windows attributes of a host file: read-only from its mode bits, the
// kept bits (hidden, system, archive) from keptAttributes.
DWORD attributesOf(const struct stat& status, DWORD kept = 0);
// Hidden, system and archive have no mode bit: they are kept in an extended
// attribute of the file. Nothing kept gives 0.
inline constexpr DWORD kKeptAttributeBits = 0x26;
DWORD keptAttributes(const std::filesystem::path& path);
bool keepAttributes(const std::filesystem::path& path, DWORD attributes);
bool isReadOnly(const struct stat& status);

}  // namespace platform::files
