// Declares the version of the program or module it is compiled into, for
// GetFileVersionInfoW: FILE_VERSION(5, 2, 0, 117); in one source file that
// the program or module itself compiles (not one in a static library, which
// the linker would leave out when nothing refers to it).
//
// The version lives in an ELF section of its own, so that it is read from
// the file without loading it.
#pragma once

#include <wintypes.h>

namespace platform {

inline constexpr const char* kFileVersionSection = ".standin_version";
inline constexpr DWORD kFileVersionMagic = 0x52455653;  // "SVER"

struct FileVersionRecord {
  DWORD magic;
  WORD parts[4];  // major, minor, build, revision
  // The language of the file's resources and their code page, as the
  // first entry of \VarFileInfo\Translation; 0: no translation entry.
  WORD language;
  WORD codePage;
};

}  // namespace platform

#define FILE_VERSION(major, minor, build, revision) FILE_VERSION_LANGUAGE(major, minor, build, revision, 0, 0)

// The same with the language of the file's resources: FILE_VERSION_LANGUAGE(5, 2, 0, 117, 0x0409, 1200).
#define FILE_VERSION_LANGUAGE(major, minor, build, revision, language, codePage)                      \
  extern "C" __attribute__((section(".standin_version"), used)) const ::platform::FileVersionRecord \
      platform_file_version = {::platform::kFileVersionMagic, {major, minor, build, revision}, language, codePage}
