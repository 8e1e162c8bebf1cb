// An INF file read into memory: sections of lines of fields, with the
// strings of the thread's locale already in place (see setupapi.h).
#pragma once

#include <wintypes.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::setupapi {

struct InfLine {
  bool hasKey = false;
  std::u16string key;                // field 0 of a keyed line
  std::vector<std::u16string> values;  // fields 1 ...
};

struct InfSection {
  std::u16string name;  // as first spelled
  std::vector<InfLine> lines;
};

class InfFile {
 public:
  // Reads and parses the file; nothing with the Win32 error (and the line of
  // a syntax error).
  static std::optional<InfFile> read(const std::filesystem::path& file, DWORD* error, UINT* errorLine);

  // Another INF's sections merged in behind this one's.
  void append(const InfFile& other);

  const InfSection* section(std::u16string_view name) const;
  // Sections by number, for the contexts that name a line.
  std::optional<size_t> sectionIndex(std::u16string_view name) const;
  const InfSection& sectionAt(size_t index) const { return sections_[index]; }
  size_t sectionCount() const { return sections_.size(); }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::vector<InfSection> sections_;
  std::map<std::u16string, size_t> index_;  // upper-cased name -> section
  std::filesystem::path folder_;
};

}  // namespace platform::setupapi
