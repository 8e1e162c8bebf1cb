// Credential prompts without a person: tests queue the answers the
// credential dialog gives (under <root>/state/credui/answers, first in first
// out) and read the journal of every prompt it showed. The journal never
// holds a password.
//
// Answers, one a line:
//   ok USER PASSWORD   OK with these fields (cut to the fields' limits, as
//                      typing would be)
//   cancel             the dialog was cancelled
//   error CODE         the dialog failed with that Win32 code
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct CredentialPromptRecord {
  std::u16string target;
  std::u16string caption;
  std::u16string message;
  std::u16string initialUserName;  // what the user-name field opened with
  uint32_t flags = 0;
  uint32_t result = 0;
};

void queueCredentialAnswer(const std::string& answer);
// The next queued answer, taken off the queue; nothing when none is queued.
std::optional<std::string> takeCredentialAnswer();

void recordCredentialPrompt(const CredentialPromptRecord& record);
std::vector<CredentialPromptRecord> readCredentialPromptJournal();

}  // namespace platform
