// Window messages of programs without windows: a broadcast reaches no
// window and is recorded, so that tests see who told the desktop what.
#include <errhandlingapi.h>
#include <platform/broadcast_journal.h>
#include <platform/machine_root.h>
#include <platform/text.h>
#include <winerror.h>
#include <winuser.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace platform {
namespace {

std::filesystem::path journalFile() { return stateFolder("broadcast") / "journal"; }

bool carriesText(UINT message) { return message == WM_WININICHANGE || message == WM_DEVMODECHANGE; }

// The text as hexadecimal UTF-8, so that no character can break a record.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace

std::vector<BroadcastRecord> readBroadcastJournal() {
  std::vector<BroadcastRecord> records;
  std::ifstream in(journalFile());
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    BroadcastRecord record;
    std::string text;
    if (!(fields >> record.processId >> record.message >> record.wParam)) continue;
    fields >> text;
    try {
      record.text = toUtf16(unhex(text));
    } catch (const std::exception&) {
      continue;  // a damaged line is skipped
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace platform

LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT, UINT, PDWORD_PTR lpdwResult) {
  if (hWnd != HWND_BROADCAST) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const auto* text = platform::carriesText(Msg) ? reinterpret_cast<const char16_t*>(lParam) : nullptr;
  const std::string line = std::to_string(getpid()) + " " + std::to_string(Msg) + " " + std::to_string(wParam) + " " +
                           platform::hex(text ? platform::toUtf8(text) : std::string()) + "\n";
  // One append of the whole record, so that several processes never interleave.
  const int fd = open(platform::journalFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    [[maybe_unused]] const auto written = write(fd, line.data(), line.size());
    close(fd);
  }
  if (lpdwResult) *lpdwResult = 0;
  return 1;
}
