/*
 * Turns one line of text into a Command that the operations can query. CommandLineToArgvW splits
 * the text, then parseCommand walks the parts from left to right and files each as a switch, a
 * switch's value or a one-letter flag. The first part that fits nowhere ends the parse.
 */
#include "printui_command.h"

#include <shellapi.h>
#include <winbase.h>

#include <vector>

namespace printui {
namespace {

// The switches that take the next argument as their value.
bool takesValue(const std::u16string& name) {
  static const std::set<std::u16string> withValue = {u"/n", u"/a", u"/b", u"/f", u"/r", u"/m",
                                                      u"/h", u"/v", u"/l", u"/c", u"/t"};
  return withValue.count(name) != 0;
}

std::vector<std::u16string> arguments(LPCWSTR line) {
  // CommandLineToArgvW reads its first part as a program name; a leading
  // blank makes every part an ordinary argument.
  const std::u16string padded = u"- " + std::u16string(line ? line : u"");
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(padded.c_str(), &count);
  std::vector<std::u16string> parts;
  // argv[0] is the "-" put in front, so the real parts begin at 1; a null argv gives an empty
  // list.
  for (int i = 1; argv && i < count; ++i) parts.emplace_back(argv[i]);
  if (argv) LocalFree(argv);
  return parts;
}

}  // namespace

std::optional<std::u16string> Command::value(const std::u16string& name) const {
  const auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::optional<Command> parseCommand(LPCWSTR line, std::u16string* problem) {
  const auto parts = arguments(line);
  Command command;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::u16string& part = parts[i];
    if (part.size() >= 2 && part[0] == u'/') {
      command.switches.insert(part);
      if (!takesValue(part)) continue;
      if (i + 1 == parts.size()) {
        *problem = part + u" needs a value";
        return std::nullopt;
      }
      // The value is taken whatever it looks like, even empty or starting with "/"; a repeated
      // switch keeps its last value.
      command.values[part] = parts[++i];
    } else if (part.size() == 1) {
      command.flags.insert(part[0]);
    } else {
      *problem = u"unknown argument " + part;
      return std::nullopt;
    }
  }
  return command;
}

}  // namespace printui
