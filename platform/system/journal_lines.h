// Journals that programs without a window write under the machine root
// (message boxes, broadcasts): one record a line, fields separated by tabs,
// each record appended in one write so that processes never interleave.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A text field with its backslashes, tabs and line ends escaped, and back.
std::string escapeJournalField(std::u16string_view text);
std::u16string unescapeJournalField(const std::string& field);

void appendJournalRecord(const std::filesystem::path& journal, const std::vector<std::string>& fields);
// Every record's fields, in the order they were appended.
std::vector<std::vector<std::string>> readJournalRecords(const std::filesystem::path& journal);

}  // namespace platform
