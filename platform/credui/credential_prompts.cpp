// The scripted answers and the journal of the credential dialog.
#include <platform/credential_prompts.h>
#include <platform/machine_root.h>

#include <fstream>
#include <mutex>

#include "../system/journal_lines.h"

namespace platform {
namespace {

std::filesystem::path answersFile() { return stateFolder("credui") / "answers"; }
std::filesystem::path journalFile() { return stateFolder("credui") / "journal"; }

// Created on first use, so it is ready however early a caller arrives. It orders access to the
// answers file among the threads of this process; the journal functions do not take it.
std::mutex& answersLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void queueCredentialAnswer(const std::string& answer) {
  std::lock_guard lock(answersLock());
  // One answer is one line, so an answer containing a line break would be read back as two.
  std::ofstream(answersFile(), std::ios::app) << answer << '\n';
}

// Takes the oldest answer by reading the whole queue and writing back the rest. With "cancel" and
// "error 87" queued, it returns "cancel" and leaves "error 87".
std::optional<std::string> takeCredentialAnswer() {
  std::lock_guard lock(answersLock());
  std::ifstream in(answersFile());
  if (!in) return std::nullopt;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  // Closed before the same file is opened again for truncation.
  in.close();
  if (lines.empty()) return std::nullopt;
  std::ofstream out(answersFile(), std::ios::trunc);
  for (size_t i = 1; i < lines.size(); ++i) out << lines[i] << '\n';
  return lines.front();
}

void recordCredentialPrompt(const CredentialPromptRecord& r) {
  // The reader picks fields by position, so this order must match the indexes there: flags,
  // result, then the four texts. With the numbers in front, only texts can be missing at the end.
  appendJournalRecord(journalFile(), {std::to_string(r.flags), std::to_string(r.result), escapeJournalField(r.target),
                                      escapeJournalField(r.caption), escapeJournalField(r.message),
                                      escapeJournalField(r.initialUserName)});
}

std::vector<CredentialPromptRecord> readCredentialPromptJournal() {
  std::vector<CredentialPromptRecord> records;
  for (auto& fields : readJournalRecords(journalFile())) {
    fields.resize(6);  // empty trailing fields are not written
    try {
      records.push_back({unescapeJournalField(fields[2]), unescapeJournalField(fields[3]),
                         unescapeJournalField(fields[4]), unescapeJournalField(fields[5]),
                         static_cast<uint32_t>(std::stoul(fields[0])), static_cast<uint32_t>(std::stoul(fields[1]))});
    } catch (const std::exception&) {
      // A damaged line is skipped.
    }
  }
  return records;
}

}  // namespace platform
