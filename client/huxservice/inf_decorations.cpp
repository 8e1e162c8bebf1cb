/*
 * Turns the version and processor from readOsFacts() into ranked patterns and uses them to pick
 * one decoration from a Manufacturer line. The catalogue and the installer build different pattern
 * lists, but both pass them to bestDecoration(). The ControlFlags check and the callers' line
 * parsing rest on infField() and infFieldsFrom(), which read fields of any length.
 */
#include "client/huxservice/inf_decorations.h"

#include "common/os_version.h"
#include "common/string_helpers.h"

namespace {

constexpr WORD kX86 = 0, kIa64 = 6, kAmd64 = 9;

bool atLeastWindows51(const OsFacts& os) { return os.major > 5 || (os.major == 5 && os.minor >= 1); }

std::u16string number(DWORD value) { return utf8ToWide(std::to_string(value)); }

// "TEXT.major.minor", "TEXT.major", "TEXT", ranked from `firstRank` on.
void addVersioned(std::vector<DecorationPattern>& patterns, const std::u16string& text, const OsFacts& os,
                  int firstRank) {
  patterns.push_back({text + u"." + number(os.major) + u"." + number(os.minor), firstRank, false});
  patterns.push_back({text + u"." + number(os.major), firstRank + 1, false});
  patterns.push_back({text, firstRank + 2, false});
}

// On version 6.1 this gives NTx86.6.1, NTx86.6 and NTx86 with ranks 1 to 3, then NT.6.1, NT.6 and
// NT with ranks 4 to 6, so any NTx86 form beats any plain NT form.
std::vector<DecorationPattern> x86Decorations(const OsFacts& os) {
  std::vector<DecorationPattern> patterns;
  addVersioned(patterns, u"NTx86", os, 1);
  addVersioned(patterns, u"NT", os, 4);
  return patterns;
}

std::vector<DecorationPattern> ia64Decorations() {
  return {{u"NTia64", 1, true}, {u"NTx64", 2, false}};
}

}  // namespace

OsFacts readOsFacts() {
  OsFacts os;
  getOsVersion(&os.major, &os.minor, nullptr, nullptr, &os.architecture, nullptr);
  return os;
}

std::vector<DecorationPattern> catalogueDecorations(const OsFacts& os) {
  // The stop mark lets NTAMD64 end the scan at once, while NTx64 is kept only until a better field
  // turns up.
  if (os.architecture == kAmd64) return {{u"NTAMD64", 1, true}, {u"NTx64", 2, false}};
  if (os.architecture == kIa64) return ia64Decorations();
  return x86Decorations(os);
}

std::vector<DecorationPattern> installerDecorations(const OsFacts& os) {
  if (os.architecture == kAmd64) {
    std::vector<DecorationPattern> patterns;
    addVersioned(patterns, u"NTamd64", os, 1);
    return patterns;
  }
  if (os.architecture == kIa64) return ia64Decorations();
  return x86Decorations(os);
}

std::optional<std::u16string> bestDecoration(const std::vector<std::u16string>& fields,
                                             const std::vector<DecorationPattern>& patterns) {
  std::optional<std::u16string> best;
  int bestRank = 0;
  for (const auto& field : fields) {
    for (const auto& pattern : patterns) {
      if (compareNoCase(field.c_str(), pattern.text.c_str()) != 0) continue;
      // The strict comparison keeps the earlier field on equal ranks. The field's own spelling is
      // returned, not the pattern's.
      if (!best || pattern.rank < bestRank) {
        best = field;
        bestRank = pattern.rank;
      }
      if (pattern.stop) return best;
      break;
    }
  }
  return best;
}

std::vector<std::u16string> excludeFromSelectKeys(const OsFacts& os) {
  std::vector<std::u16string> keys = {u"ExcludeFromSelect", u"ExcludeFromSelect.nt"};
  if (os.architecture == kAmd64 && atLeastWindows51(os)) keys.push_back(u"ExcludeFromSelect.ntamd64");
  if (os.architecture == kIa64 && atLeastWindows51(os)) keys.push_back(u"ExcludeFromSelect.ntia64");
  if (os.architecture == kX86) keys.push_back(u"ExcludeFromSelect.ntx86");
  return keys;
}

bool isExcludedFromSelect(HINF inf, const OsFacts& os, const std::u16string& hardwareId) {
  for (const auto& key : excludeFromSelectKeys(os)) {
    INFCONTEXT line{};
    // A key may stand on several lines of the section, so each matching line is read, not just the
    // first.
    for (bool more = SetupFindFirstLineW(inf, u"ControlFlags", key.c_str(), &line); more;
         more = SetupFindNextMatchLineW(&line, key.c_str(), &line))
      for (const auto& field : infFieldsFrom(line, 1))
        if (field == u"*" || field == hardwareId) return true;
  }
  return false;
}

std::optional<std::u16string> infField(INFCONTEXT& line, DWORD index) {
  DWORD needed = 0;
  // The first call only asks for the length, which counts the terminating null. An existing but
  // empty field therefore needs 1 and comes back as empty text, not as nothing.
  if (!SetupGetStringFieldW(&line, index, nullptr, 0, &needed) || needed == 0) return std::nullopt;
  std::u16string text(needed, u'\0');
  if (!SetupGetStringFieldW(&line, index, text.data(), needed, &needed)) return std::nullopt;
  text.resize(needed - 1);
  return text;
}

std::vector<std::u16string> infFieldsFrom(INFCONTEXT& line, DWORD first) {
  std::vector<std::u16string> fields;
  // There is no upper bound because infField() returns nothing past the last field, which ends the
  // loop.
  for (DWORD k = first;; ++k) {
    auto field = infField(line, k);
    if (!field) break;
    fields.push_back(std::move(*field));
  }
  return fields;
}
