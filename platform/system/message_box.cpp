// Message boxes of programs without a window: the journal under the machine
// root, a line on stderr, and the box's default button as the answer.
#include <errhandlingapi.h>
#include <platform/machine_root.h>
#include <platform/message_box_journal.h>
#include <platform/text.h>
#include <winerror.h>
#include <winuser.h>

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "journal_lines.h"

namespace platform {
namespace {

std::filesystem::path journalFile() { return stateFolder("messagebox") / "journal"; }

// The buttons of each button set, left to right.
const std::vector<std::vector<int>> kButtons = {
    {IDOK},                         // MB_OK
    {IDOK, IDCANCEL},               // MB_OKCANCEL
    {IDABORT, IDRETRY, IDIGNORE},   // MB_ABORTRETRYIGNORE
    {IDYES, IDNO, IDCANCEL},        // MB_YESNOCANCEL
    {IDYES, IDNO},                  // MB_YESNO
    {IDRETRY, IDCANCEL},            // MB_RETRYCANCEL
    {IDCANCEL, IDTRYAGAIN, IDCONTINUE},  // MB_CANCELTRYCONTINUE
};

void record(std::u16string_view caption, std::u16string_view text, UINT style, int result) {
  appendJournalRecord(journalFile(), {std::to_string(getpid()), std::to_string(style), std::to_string(result),
                                      escapeJournalField(caption), escapeJournalField(text)});
  std::fprintf(stderr, "MessageBox [%s] (style 0x%x): %s\n", toUtf8(caption).c_str(), style, toUtf8(text).c_str());
}

}  // namespace

std::vector<MessageBoxRecord> readMessageBoxJournal() {
  std::vector<MessageBoxRecord> records;
  for (auto& fields : readJournalRecords(journalFile())) {
    if (fields.size() == 4) fields.emplace_back();  // an empty text
    if (fields.size() != 5) continue;
    try {
      records.push_back({static_cast<uint32_t>(std::stoul(fields[0])), unescapeJournalField(fields[3]),
                         unescapeJournalField(fields[4]), static_cast<uint32_t>(std::stoul(fields[1])),
                         std::stoi(fields[2])});
    } catch (const std::exception&) {
      // A damaged line is skipped; the others still read.
    }
  }
  return records;
}

}  // namespace platform

int MessageBoxW(HWND, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  const UINT set = uType & MB_TYPEMASK;
  if (set >= platform::kButtons.size()) {
    SetLastError(ERROR_INVALID_MSGBOX_STYLE);
    return 0;
  }
  const auto& buttons = platform::kButtons[set];
  const size_t chosen = (uType & MB_DEFMASK) >> 8;
  const int result = buttons[chosen < buttons.size() ? chosen : 0];
  // Windows captions a box without a caption "Error".
  platform::record(lpCaption ? lpCaption : u"Error", lpText ? lpText : u"", uType, result);
  return result;
}
