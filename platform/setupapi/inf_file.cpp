/*
 * Turns the bytes of an INF file into sections of keyed or plain lines, and merges further files
 * into one already read. A read decodes the bytes, joins physical lines into logical ones, files
 * each under the last header seen, and only then puts string texts in place of tokens. Sections
 * live in a vector and are found through a map from upper-cased name to position. New sections go
 * on at the end, so a position stays good after an append, while a pointer to a section may not.
 */
#include "inf_file.h"

#include <platform/text.h>
#include <setupapi.h>
#include <winerror.h>
#include <winnls.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace platform::setupapi {
namespace {

std::u16string upper(std::u16string_view text) { return upcase(text); }

// ---- Text of the file ------------------------------------------------------

std::optional<std::u16string> decode(const std::string& bytes) {
  // The casts matter where char is signed: 0xFF would compare as -1 and never match.
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
    // An odd last byte makes no code unit and is dropped: 7 bytes give (7 - 2) / 2 = 2 units.
    std::u16string text((bytes.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 + 2 * i]) |
                                      (static_cast<uint8_t>(bytes[3 + 2 * i]) << 8));
    return text;
  }
  std::string_view view(bytes);
  // Left in place, the mark would stand before the first "[" and hide that header from read.
  if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  return toUtf16(view);
}

// The logical lines: comments cut, continuations joined; each with the
// number of its first physical line.
struct RawLine {
  std::u16string text;
  UINT number = 0;
};

std::vector<RawLine> logicalLines(const std::u16string& text) {
  std::vector<RawLine> lines;
  RawLine current;
  bool continuing = false;
  UINT number = 0;
  size_t at = 0;
  while (at <= text.size()) {
    // min turns npos into the text's size, so a last line without a newline is still taken.
    const size_t end = std::min(text.find(u'\n', at), text.size());
    std::u16string physical = text.substr(at, end - at);
    at = end + 1;
    ++number;
    // The carriage return goes first, or the tests below would not see a blank or backslash that
    // ends a CRLF line.
    if (!physical.empty() && physical.back() == u'\r') physical.pop_back();
    // Cut the comment: a ";" outside quotes.
    bool quoted = false;
    for (size_t i = 0; i < physical.size(); ++i) {
      if (physical[i] == u'"') quoted = !quoted;
      if (physical[i] == u';' && !quoted) {
        physical.resize(i);
        break;
      }
    }
    while (!physical.empty() && (physical.back() == u' ' || physical.back() == u'\t')) physical.pop_back();
    // Tested once the comment and the blanks before it are gone, so a backslash followed by a
    // comment still continues the line.
    const bool continues = !physical.empty() && physical.back() == u'\\';
    if (continues) physical.pop_back();
    if (!continuing) current = RawLine{u"", number};
    current.text += physical;
    continuing = continues;
    if (!continues) lines.push_back(current);
    if (end == text.size()) break;
  }
  // The text ended on a backslash: there is nothing to join, but what was gathered is still a
  // line.
  if (continuing) lines.push_back(current);
  return lines;
}

std::u16string trim(std::u16string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
  while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
  return std::u16string(text.substr(begin, end - begin));
}

// One field: blanks outside quotes trimmed, quotes removed, "" a quote.
std::u16string unquote(std::u16string_view raw) {
  // Trimming comes before the quotes go, so blanks inside quotes survive.
  const std::u16string text = trim(raw);
  std::u16string out;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'"') {
      out += text[i];
    } else if (quoted && i + 1 < text.size() && text[i + 1] == u'"') {
      out += u'"';
      ++i;
    } else {
      quoted = !quoted;
    }
  }
  return out;
}

// Splits at the separator outside quotes.
std::vector<std::u16string_view> splitOutsideQuotes(std::u16string_view text, char16_t separator, bool once) {
  // The parts are views into the caller's text and must not outlive it. There is at least one, and
  // a trailing separator adds an empty one: "a,b," gives three.
  std::vector<std::u16string_view> parts;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A doubled quote flips the state twice and leaves it as it was, so it needs no case of its
    // own.
    if (text[i] == u'"') quoted = !quoted;
    if (text[i] == separator && !quoted) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
      // With once set, "a=b=c" gives "a" and "b=c": later separators belong to the rest.
      if (once) break;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

InfLine parseLine(std::u16string_view text) {
  InfLine line;
  const auto keyAndRest = splitOutsideQuotes(text, u'=', true);
  std::u16string_view rest = text;
  if (keyAndRest.size() == 2) {
    line.hasKey = true;
    line.key = unquote(keyAndRest[0]);
    rest = keyAndRest[1];
  }
  for (auto field : splitOutsideQuotes(rest, u',', false)) line.values.push_back(unquote(field));
  // A keyless line whose only value is empty has no fields, while "Key=" keeps its one empty
  // value.
  if (!line.hasKey && line.values.size() == 1 && line.values[0].empty()) line.values.clear();
  return line;
}

// ---- Strings ---------------------------------------------------------------

using Strings = std::map<std::u16string, std::u16string>;  // upper-cased token -> text

// [Strings.LLLL] of the thread's language, else [Strings].
Strings stringsOf(const std::vector<InfSection>& sections, const std::map<std::u16string, size_t>& index) {
  char digits[8];
  // Upper-case hex to match the index, whose names are upper-cased: language 0x0c0a looks for
  // STRINGS.0C0A.
  std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(LANGIDFROMLCID(GetThreadLocale())));
  const std::u16string language = u"STRINGS." + toUtf16(digits);
  auto found = index.find(language);
  // The fallback is for the whole section. A token missing from the language's own section is not
  // looked up in [Strings].
  if (found == index.end()) found = index.find(u"STRINGS");
  Strings strings;
  if (found == index.end()) return strings;
  // emplace leaves an existing entry alone, so the first line of a repeated token wins.
  for (const auto& line : sections[found->second].lines)
    if (line.hasKey && !line.values.empty()) strings.emplace(upper(line.key), line.values[0]);
  return strings;
}

// %token% by its text; %% is one "%"; an unknown token stays as it stands.
std::u16string substitute(const std::u16string& text, const Strings& strings) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t close = text[i] == u'%' ? text.find(u'%', i + 1) : std::u16string::npos;
    if (close == std::u16string::npos) {
      out += text[i];
      continue;
    }
    const std::u16string token = text.substr(i + 1, close - i - 1);
    if (token.empty()) {
      out += u'%';
    } else if (auto it = strings.find(upper(token)); it != strings.end()) {
      // The inserted text is not scanned again, so a percent sign in it stays literal.
      out += it->second;
    } else {
      out += text.substr(i, close - i + 1);
    }
    i = close;
  }
  return out;
}

}  // namespace

// Each empty return sets error, which must not be null; errorLine may be null and is written just
// for errors that belong to a line.
std::optional<InfFile> InfFile::read(const std::filesystem::path& file, DWORD* error, UINT* errorLine) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = std::filesystem::exists(file) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    return std::nullopt;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto text = decode(bytes);
  if (!text) {
    *error = ERROR_GENERAL_SYNTAX;
    return std::nullopt;
  }
  InfFile inf;
  inf.folder_ = file.parent_path();
  InfSection* current = nullptr;
  for (const auto& raw : logicalLines(*text)) {
    const std::u16string line = trim(raw.text);
    if (line.empty()) continue;
    if (line.front() == u'[') {
      const size_t close = line.find(u']');
      if (close == std::u16string::npos) {
        *error = ERROR_GENERAL_SYNTAX;
        if (errorLine) *errorLine = raw.number;
        return std::nullopt;
      }
      const std::u16string name = trim(std::u16string_view(line).substr(1, close - 1));
      // The position offered is the next free one. For a name already known, emplace keeps the old
      // position and the new lines join that section.
      auto [it, added] = inf.index_.emplace(upper(name), inf.sections_.size());
      if (added) inf.sections_.push_back({name, {}});
      // Set again at each header, since push_back may have moved the sections and left the old
      // pointer dangling.
      current = &inf.sections_[it->second];
      continue;
    }
    if (!current) {
      *error = ERROR_EXPECTED_SECTION_NAME;
      if (errorLine) *errorLine = raw.number;
      return std::nullopt;
    }
    current->lines.push_back(parseLine(line));
  }
  // Substitution waits until all lines are parsed because the strings may stand at the end of the
  // file. It also follows the splitting, so a comma or "=" in a string's text does not make new
  // fields.
  const Strings strings = stringsOf(inf.sections_, inf.index_);
  for (auto& section : inf.sections_) {
    for (auto& line : section.lines) {
      line.key = substitute(line.key, strings);
      for (auto& value : line.values) value = substitute(value, strings);
    }
  }
  return inf;
}

// The other file's tokens were replaced by its own strings when it was read. Its lines go behind
// those of a section with the same name, so line numbers already given out keep their meaning.
void InfFile::append(const InfFile& other) {
  for (const auto& section : other.sections_) {
    auto [it, added] = index_.emplace(upper(section.name), sections_.size());
    if (added) sections_.push_back({section.name, {}});
    auto& lines = sections_[it->second].lines;
    lines.insert(lines.end(), section.lines.begin(), section.lines.end());
  }
}

std::optional<size_t> InfFile::sectionIndex(std::u16string_view name) const {
  const auto it = index_.find(upper(name));
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

// The pointer holds until the next append, which may move the sections.
const InfSection* InfFile::section(std::u16string_view name) const {
  const auto index = sectionIndex(name);
  return index ? &sections_[*index] : nullptr;
}

}  // namespace platform::setupapi
