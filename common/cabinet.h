// Cabinet (CAB) files: packing one file with MSZIP, and unpacking a
// cabinet stored with no compression, MSZIP or LZX. The queue installation
// unpacks driver packages with it; the job hand-over packs and unpacks
// handed-over jobs. Each call keeps its state to itself, so calls may run
// on several threads at once.
//
// Paths are narrow texts in the thread's ANSI code page (UTF-8 here).
#pragma once

#include <string>

// Packs the source file, compressed with MSZIP, as the one file of a new
// cabinet (an existing file at cabinetPath is replaced) under storedName.
// The entry keeps the source's last-write time, as local time in DOS form,
// and its archive, system and hidden bits. False when the source cannot be
// read or the cabinet cannot be written completely.
bool createCabinet(const std::string& sourcePath, const std::string& storedName, const std::string& cabinetPath);

// Unpacks every file of the cabinet into the folder, which ends with a path
// separator, creating the sub-folders of the stored names. Each file gets
// the stored date and time (local time) as its creation and last-write time
// and the stored attribute bits AND 0x26 (never read-only). False when the
// file is not a cabinet, a path is longer than the limits below, a stored
// name would leave the folder (absolute, with a drive letter or a ".."
// part; nothing is written then), or a file cannot be written.
bool extractCabinet(const std::string& cabinetPath, const std::string& targetFolder);

// The same for the one entry of that name (compared without regard to
// case); the cabinet's other entries are left packed. False when the
// cabinet holds no such entry.
bool extractCabinetEntry(const std::string& cabinetPath, const std::string& targetFolder, const std::string& entryName);

namespace cabinet {

// Longest destination folder and cabinet path.
inline constexpr size_t kMaxPathLength = 263;
// Longest folder part and file-name part of the cabinet path, and longest
// path of an extracted file.
inline constexpr size_t kMaxPartLength = 255;
// The attribute bits a cabinet entry may carry over: archive, system, hidden.
inline constexpr unsigned kKeptAttributes = 0x26;

// Whether a stored name stays inside the folder it is unpacked into: not
// empty, no leading separator, no drive letter or ":", no "." or ".." part.
bool isSafeEntryName(const std::string& name);

}  // namespace cabinet
