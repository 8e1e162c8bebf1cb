/*
 * Stores records as lines of tab-separated fields and reads them back. Appending does not escape,
 * so callers pass free text through escapeJournalField first and undo it after reading; otherwise
 * a tab or line end would split the record.
 */
#include "journal_lines.h"

#include <platform/text.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace platform {

std::string escapeJournalField(std::u16string_view text) {
  std::string out;
  for (char c : toUtf8(text)) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::u16string unescapeJournalField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char c = field[++i];
    // An escaped backslash, like an unknown escape, yields the character itself.
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return toUtf16(out);
}

void appendJournalRecord(const std::filesystem::path& journal, const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
  line += "\n";
  const int fd = open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // The record is dropped silently; callers are not told.
  if (fd < 0) return;
  // In a folder that every user writes to, every user's process appends.
  struct stat folder {};
  // The sticky bit marks such a folder. fchmod is needed because the umask can strip bits from the
  // mode given to open.
  if (stat(journal.parent_path().c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX)) fchmod(fd, 0666);
  [[maybe_unused]] const auto written = write(fd, line.data(), line.size());
  close(fd);
}

std::vector<std::vector<std::string>> readJournalRecords(const std::filesystem::path& journal) {
  std::vector<std::vector<std::string>> records;
  std::ifstream in(journal);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    // getline reports no field after a final tab: "a\t" gives just "a" until this adds the second.
    if (!line.empty() && line.back() == '\t') fields.emplace_back();  // an empty last field
    records.push_back(std::move(fields));
  }
  return records;
}

}  // namespace platform
