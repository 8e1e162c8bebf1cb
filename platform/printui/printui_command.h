// A printer-tool command line: its switches ("/Ss", "/q"), the values of
// the switches that take one ("/n" printer, "/a" file, ...) and the flag
// letters that follow ("g d r p").
#pragma once

#include <wintypes.h>

#include <map>
#include <optional>
#include <set>
#include <string>

namespace printui {

struct Command {
  std::set<std::u16string> switches;               // as given, case kept
  std::map<std::u16string, std::u16string> values;  // switch -> its value
  std::set<char16_t> flags;                         // the single letters after the switches

  bool has(const std::u16string& name) const { return switches.count(name) != 0; }
  bool hasFlag(char16_t flag) const { return flags.count(flag) != 0; }
  std::optional<std::u16string> value(const std::u16string& name) const;
};

// Splits the line by the Windows rules and sorts its parts. Nothing when a
// switch that takes a value has none, or a part is neither a switch nor a
// flag letter; *problem then names the part.
std::optional<Command> parseCommand(LPCWSTR line, std::u16string* problem);

}  // namespace printui
