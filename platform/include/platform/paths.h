// Windows paths and their host counterparts.
//
//   C:\dir\file     -> <root>/drive_c/dir/file (any letter but Z)
//   Z:\dir\file     -> /dir/file, the host's own file system
//   relative paths  -> against the process's current directory
//
// Windows names compare without regard to case; a component that exists on
// the host under another spelling is found under that spelling.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The host path of a Windows path, or nothing (with the Win32 error in
// *error) when the path has no host counterpart: UNC paths, device paths,
// an empty path or a malformed drive.
std::optional<std::filesystem::path> hostPath(std::u16string_view windowsPath, unsigned long* error = nullptr);

// The Windows path of a host path: under a drive folder of the machine root
// it is that drive's path, anywhere else a path on Z:.
std::u16string windowsPath(const std::filesystem::path& host);

// True for "\\.\pipe\..." and other device paths that are not files.
bool isDevicePath(std::u16string_view windowsPath);

}  // namespace platform
