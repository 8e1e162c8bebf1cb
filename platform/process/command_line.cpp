/*
 * Splits a Windows command line into arguments and quotes single arguments so that the split gives
 * them back. splitCommandLine lets programToken cut off the program name by its simpler rules,
 * then scans the rest, reading each run of backslashes together with what follows it.
 * quoteArgument applies the same backslash rule in reverse, so the two must change together.
 */
#include "command_line.h"

namespace platform {
namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::u16string_view programToken(std::u16string_view line, bool* quoted) {
  if (!line.empty() && line[0] == u'"') {
    const auto end = line.find(u'"', 1);
    if (quoted) *quoted = true;
    return line.substr(1, end == std::u16string_view::npos ? std::u16string_view::npos : end - 1);
  }
  size_t end = 0;
  while (end < line.size() && !isBlank(line[end])) ++end;
  if (quoted) *quoted = false;
  return line.substr(0, end);
}

std::vector<std::u16string> splitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> args;
  bool quoted = false;
  args.emplace_back(programToken(line, &quoted));
  // Skips the token and its two quotes, but the closing one may be missing: for "ab the sum is 4
  // and the line has 3 characters.
  size_t i = std::min(line.size(), args[0].size() + (quoted ? 2 : 0));

  for (;;) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::u16string arg;
    bool inQuotes = false;
    while (i < line.size() && (inQuotes || !isBlank(line[i]))) {
      if (line[i] == u'\\') {
        size_t count = 0;
        while (i < line.size() && line[i] == u'\\') ++count, ++i;
        const bool beforeQuote = i < line.size() && line[i] == u'"';
        // Three backslashes and a quote give one backslash and a literal quote; with two, the
        // quote is left for the next round, which handles it as quoting.
        arg.append(beforeQuote ? count / 2 : count, u'\\');
        if (beforeQuote && count % 2 == 1) {
          arg += u'"';
          ++i;
        }
      } else if (line[i] == u'"') {
        if (inQuotes && i + 1 < line.size() && line[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          inQuotes = !inQuotes;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    // Pushed even when empty: a bare "" is an argument too.
    args.push_back(std::move(arg));
  }
  return args;
}

std::u16string quoteArgument(std::u16string_view argument) {
  // An empty argument needs the quotes, or the split would drop it.
  if (!argument.empty() && argument.find_first_of(u" \t\"") == std::u16string_view::npos)
    return std::u16string(argument);
  std::u16string out = u"\"";
  size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: double them there.
    out.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, u'\\');  // they stand before the closing quote
  out += u'"';
  return out;
}

}  // namespace platform
