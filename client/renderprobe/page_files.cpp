/*
 * Finds the page images beside a TIFF base file, and deletes files by path. The search splits the
 * base path into folder and title, lists the folder with a wildcard built from both, and drops
 * directories and the base file. What remains is sorted by name.
 */
#include "client/renderprobe/page_files.h"

#include <windows.h>

#include <algorithm>

#include "common/scoped_handle.h"
#include "common/string_helpers.h"

namespace renderprobe {
namespace {

std::u16string folderOf(const std::u16string& path) {
  const auto slash = path.find_last_of(u"\\/");
  // The slash stays, so a file name can be appended directly.
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

std::u16string titleOf(const std::u16string& path) {
  const auto slash = path.find_last_of(u"\\/");
  std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of(u'.');
  return dot == std::u16string::npos ? name : name.substr(0, dot);
}

bool lessWithoutCase(const std::string& a, const std::string& b) {
  return toUpperCase(utf8ToWide(a)) < toUpperCase(utf8ToWide(b));
}

}  // namespace

std::vector<std::string> findPageFiles(const std::string& tiffBasePath) {
  const std::u16string base = utf8ToWide(tiffBasePath);
  const std::u16string folder = folderOf(base);
  const std::u16string pattern = folder + titleOf(base) + u"*.tmp";
  std::vector<std::string> pages;
  WIN32_FIND_DATAW found{};
  const ScopedFindHandle search(FindFirstFileW(pattern.c_str(), &found));
  if (!search) return pages;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::u16string path = folder + found.cFileName;
    // The star also matches nothing, so "Kbc1A2B*.tmp" finds "Kbc1A2B.tmp" itself, which is not a
    // page.
    if (compareNoCase(path.c_str(), base.c_str()) != 0) pages.push_back(wideToUtf8(path));
  } while (FindNextFileW(search.get(), &found));
  // FindNextFileW promises no order.
  std::sort(pages.begin(), pages.end(), lessWithoutCase);
  return pages;
}

void deleteFile(const std::string& path) { DeleteFileW(utf8ToWide(path).c_str()); }

}  // namespace renderprobe
