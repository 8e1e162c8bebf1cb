// Device paths ("\\.\NAME..."): CreateFileW hands them here instead of to the
// file system. Each device facility adds its prefix to openDevice().
#pragma once

#include <wintypes.h>

#include <string_view>

namespace platform {

// Opens a device path; INVALID_HANDLE_VALUE with the last error on failure
// (ERROR_FILE_NOT_FOUND for a device nobody provides).
HANDLE openDevice(std::u16string_view path, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                  DWORD flagsAndAttributes);

// The device providers openDevice() dispatches to.

// "\\.\pipe\NAME" (any case, either separator): the client end of a named
// pipe (platform/pipes).
bool isPipePath(std::u16string_view path);
HANDLE openPipeClient(std::u16string_view path, DWORD desiredAccess, DWORD flagsAndAttributes);

}  // namespace platform
