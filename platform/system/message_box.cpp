// Message boxes of programs without a window: the journal under the machine
// root, a line on stderr, and the box's default button as the answer.
#include <errhandlingapi.h>
#include <platform/machine_root.h>
#include <platform/message_box_journal.h>
#include <platform/text.h>
#include <winerror.h>
#include <winuser.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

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

// Fields are separated by tabs, records by line feeds: both are escaped.
std::string escape(std::u16string_view text) {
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

std::u16string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return toUtf16(out);
}

void record(std::u16string_view caption, std::u16string_view text, UINT style, int result) {
  const std::string line = std::to_string(getpid()) + "\t" + std::to_string(style) + "\t" + std::to_string(result) +
                           "\t" + escape(caption) + "\t" + escape(text) + "\n";
  // One append of the whole record, so that boxes of several processes
  // never interleave.
  const int fd = open(journalFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    [[maybe_unused]] const auto written = write(fd, line.data(), line.size());
    close(fd);
  }
  std::fprintf(stderr, "MessageBox [%s] (style 0x%x): %s\n", toUtf8(caption).c_str(), style, toUtf8(text).c_str());
}

}  // namespace

std::vector<MessageBoxRecord> readMessageBoxJournal() {
  std::vector<MessageBoxRecord> records;
  std::ifstream in(journalFile());
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    if (fields.size() == 4) fields.emplace_back();  // an empty text
    if (fields.size() != 5) continue;
    try {
      records.push_back({static_cast<uint32_t>(std::stoul(fields[0])), unescape(fields[3]), unescape(fields[4]),
                         static_cast<uint32_t>(std::stoul(fields[1])), std::stoi(fields[2])});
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
