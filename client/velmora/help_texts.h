// The help texts of the command-line program, shown in message boxes.
#pragma once

#include <optional>
#include <string>

namespace velmora_cli {

inline constexpr char16_t kHelpCaption[] = u"Velmora.exe";
inline constexpr char16_t kUsageCaption[] = u"Velmora command line control application";

// "/?" alone or with a word that names no command.
std::u16string generalHelp();
// The help of one command, named without its "/" (install, setdefault,
// ...); nothing for a word that names no command with a help text.
std::optional<std::u16string> commandHelp(const std::u16string& word);
// Every command with its parameters ("/?" all). `wideLayout`: one more tab
// in two lines, as newer Windows versions lay them out.
std::u16string fullUsage(bool wideLayout);

}  // namespace velmora_cli
