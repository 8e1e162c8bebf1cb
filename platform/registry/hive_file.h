// Saved keys: a key's values and subkeys written to a file and read back
// into another key (RegSaveKeyW / RegRestoreKeyW). The stand-in's own file
// form, padded to whole 512-byte pieces as a saved hive always is:
//
//   "SHIV", u32 form version 1, u32 byte count of the tree, the tree, zeros
//   tree: u32 value count, (name, u32 type, u32 size, data) each,
//         u32 subkey count, (name, tree) each
//   name: u32 UTF-16 unit count, the units
//
// A file is read whole and checked before the key is touched, so that a
// short or damaged file changes nothing.
#pragma once

#include <wintypes.h>

#include <filesystem>

#include "hive.h"

namespace platform::registry {

inline constexpr size_t kHiveFilePiece = 512;

// Writes the key's tree to a new file: ERROR_ALREADY_EXISTS when the file is
// there, ERROR_PATH_NOT_FOUND when its folder is not.
LSTATUS saveKeyToFile(Hive& hive, KeyId key, const std::filesystem::path& file);

// Replaces the key's values and subkeys by the file's: ERROR_FILE_NOT_FOUND
// for a missing file, ERROR_BADDB for one that is not a saved key.
LSTATUS restoreKeyFromFile(Hive& hive, KeyId key, const std::filesystem::path& file);

}  // namespace platform::registry
