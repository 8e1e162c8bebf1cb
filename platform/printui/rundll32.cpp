// rundll32.exe: runs an entry of a module, "rundll32 MODULE,ENTRY REST",
// calling the entry's wide form (ENTRY + "W") with REST as its command
// line. A module or entry that cannot be found is reported in a message box
// and ends the program with 1; otherwise it ends with 0 once the entry
// returns, whatever the entry did, as Windows' rundll32 does.
#include <libloaderapi.h>
#include <processenv.h>
#include <winuser.h>

#include <string>
#include <string_view>

namespace {

using EntryW = void (*)(HWND, HINSTANCE, LPWSTR, int);

constexpr char16_t kCaption[] = u"RUNDLL";

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// One token from the front of the line: quoted, or up to the next blank.
std::u16string_view takeToken(std::u16string_view& line) {
  while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
  size_t end = 0;
  std::u16string_view token;
  if (!line.empty() && line.front() == u'"') {
    end = line.find(u'"', 1);
    token = line.substr(1, end == std::u16string_view::npos ? std::u16string_view::npos : end - 1);
    end = end == std::u16string_view::npos ? line.size() : end + 1;
  } else {
    while (end < line.size() && !isBlank(line[end])) ++end;
    token = line.substr(0, end);
  }
  line.remove_prefix(end);
  while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
  return token;
}

int fail(const std::u16string& text) {
  MessageBoxW(nullptr, text.c_str(), kCaption, MB_OK | MB_ICONERROR);
  return 1;
}

}  // namespace

int main() {
  std::u16string_view line = GetCommandLineW();
  takeToken(line);  // the program
  const std::u16string target(takeToken(line));
  const size_t comma = target.find(u',');
  if (comma == std::u16string::npos || comma == 0 || comma + 1 == target.size())
    return fail(u"Usage: rundll32 MODULE,ENTRY [arguments]");
  const std::u16string module = target.substr(0, comma);
  const std::u16string entryName = target.substr(comma + 1);

  HMODULE library = LoadLibraryW(module.c_str());
  if (!library) return fail(u"There was a problem starting " + module + u": the module could not be found.");
  const std::string wideEntry = std::string(entryName.begin(), entryName.end()) + "W";
  const auto entry = reinterpret_cast<EntryW>(GetProcAddress(library, wideEntry.c_str()));
  if (!entry) {
    FreeLibrary(library);
    return fail(u"Missing entry: " + entryName);
  }
  std::u16string rest(line);
  entry(nullptr, library, rest.data(), SW_SHOWDEFAULT);
  FreeLibrary(library);
  return 0;
}
