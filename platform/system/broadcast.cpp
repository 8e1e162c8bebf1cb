// Messages to windows. The stand-in's programs have no windows, so a
// broadcast reaches nobody: it is recorded in the machine's journal and
// returns at once, as a broadcast that every window answered in time.
#include <errhandlingapi.h>
#include <platform/broadcast_journal.h>
#include <platform/machine_root.h>
#include <winerror.h>
#include <winuser.h>

#include <unistd.h>

#include "journal_lines.h"

namespace platform {
namespace {

// Every user broadcasts.
std::filesystem::path journalFile() { return sharedStateFolder("broadcast") / "journal"; }

bool carriesText(UINT message) { return message == WM_DEVMODECHANGE || message == WM_SETTINGCHANGE; }

}  // namespace

std::vector<BroadcastRecord> readBroadcastJournal() {
  std::vector<BroadcastRecord> records;
  for (const auto& fields : readJournalRecords(journalFile())) {
    if (fields.size() != 7) continue;
    try {
      BroadcastRecord record;
      record.processId = static_cast<uint32_t>(std::stoul(fields[0]));
      record.message = static_cast<uint32_t>(std::stoul(fields[1]));
      record.wParam = std::stoull(fields[2]);
      record.hasText = fields[3] == "1";
      record.text = unescapeJournalField(fields[4]);
      record.flags = static_cast<uint32_t>(std::stoul(fields[5]));
      record.timeoutMs = static_cast<uint32_t>(std::stoul(fields[6]));
      records.push_back(std::move(record));
    } catch (const std::exception&) {
      // A damaged line is skipped; the others still read.
    }
  }
  return records;
}

}  // namespace platform

LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                            PDWORD_PTR lpdwResult) {
  if (hWnd != HWND_BROADCAST) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const bool hasText = platform::carriesText(Msg) && lParam != 0;
  const std::u16string text = hasText ? std::u16string(reinterpret_cast<const char16_t*>(lParam)) : std::u16string();
  platform::appendJournalRecord(platform::journalFile(),
                                {std::to_string(getpid()), std::to_string(Msg), std::to_string(wParam),
                                 hasText ? "1" : "0", platform::escapeJournalField(text), std::to_string(fuFlags),
                                 std::to_string(uTimeout)});
  if (lpdwResult) *lpdwResult = 0;
  SetLastError(ERROR_SUCCESS);
  return 1;
}
