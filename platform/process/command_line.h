// Windows command lines: how a program's one line of text becomes its
// arguments, and back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The arguments by the rules of CommandLineToArgvW:
// - the first argument (the program) ends at the first blank, or, when it
//   begins with a quote, at the next quote; backslashes in it are literal;
// - later arguments are separated by blanks and tabs; 2n backslashes before a
//   quote give n backslashes and the quote opens or closes quoting; 2n+1
//   backslashes before a quote give n backslashes and a literal quote;
//   backslashes before anything else are literal; inside quotes "" gives a
//   literal quote.
std::vector<std::u16string> splitCommandLine(std::u16string_view line);

// The first token of a command line: the program name, without its quotes.
std::u16string_view programToken(std::u16string_view line, bool* quoted = nullptr);

// One argument quoted so that splitCommandLine gives it back unchanged.
std::u16string quoteArgument(std::u16string_view argument);

}  // namespace platform
