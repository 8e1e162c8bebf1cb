// The page images the converter writes beside the TIFF base file: every file
// of the base file's folder whose name is the base file's title followed by
// anything and ".tmp" ("Kbc1A2B0001.tmp" beside "Kbc1A2B.tmp"), but the base
// file itself. Paths are narrow (ANSI code page).
#pragma once

#include <string>
#include <vector>

namespace renderprobe {

// The page images in the order of their names; the base file is known by
// its path, never by where a listing puts it.
std::vector<std::string> findPageFiles(const std::string& tiffBasePath);

void deleteFile(const std::string& path);

}  // namespace renderprobe
