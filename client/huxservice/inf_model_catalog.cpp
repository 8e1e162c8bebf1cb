/*
 * Lists the manufacturers and models an INF offers, and searches a folder for the INF that offers
 * a given model. loadInf() first checks the signature and, when strict, the class, then reads the
 * models once for each language the INF has strings for. All passes add to the same entries_
 * without duplicates, so the list can hold a model under its names in several languages. The
 * queries work on that list, and findInfForModel() refills it for each file it tries.
 */
#include "client/huxservice/inf_model_catalog.h"

#include <winnls.h>

#include <algorithm>
#include <cctype>

#include "client/huxservice/scoped_inf.h"
#include "client/huxservice/temporary_file.h"
#include "common/file_helpers.h"
#include "common/string_helpers.h"

namespace {

constexpr char16_t kPrinterClassGuid[] = u"{4D36E979-E325-11CE-BFC1-08002BE10318}";
constexpr LANGID kEnglish = 0x409;

std::optional<std::u16string> versionText(HINF inf, const char16_t* key) {
  INFCONTEXT line{};
  if (!SetupFindFirstLineW(inf, u"Version", key, &line)) return std::nullopt;
  return infField(line, 1);
}

bool isKnownSignature(const std::u16string& signature) {
  return compareNoCase(signature.c_str(), u"$windows nt$") == 0 || compareNoCase(signature.c_str(), u"$chicago$") == 0;
}

// A class other than "Printer" (exactly) or another class GUID.
bool isOtherClass(HINF inf) {
  // An INF that gives neither Class nor ClassGUID is not refused. When both are given, both must
  // fit.
  const auto deviceClass = versionText(inf, u"Class");
  if (deviceClass && *deviceClass != u"Printer") return true;
  const auto guid = versionText(inf, u"ClassGUID");
  return guid && compareNoCase(guid->c_str(), kPrinterClassGuid) != 0;
}

// Restores the thread's locale on every way out of loadInf(), so that the language passes do not
// affect the caller's later work on this thread.
class ThreadLocaleKept {
 public:
  ThreadLocaleKept() : locale_(GetThreadLocale()) {}
  ~ThreadLocaleKept() { SetThreadLocale(locale_); }
  ThreadLocaleKept(const ThreadLocaleKept&) = delete;
  ThreadLocaleKept& operator=(const ThreadLocaleKept&) = delete;

 private:
  LCID locale_;
};

}  // namespace

std::vector<LANGID> infStringLanguages(const std::vector<BYTE>& file) {
  // The text lower-cased: UTF-16 after its byte-order mark, else byte by byte.
  std::string text;
  const bool wide = file.size() >= 2 && file[0] == 0xFF && file[1] == 0xFE;
  for (size_t i = wide ? 2 : 0; i < file.size(); i += wide ? 2 : 1) {
    const unsigned unit = wide && i + 1 < file.size() ? file[i] | (file[i + 1] << 8) : file[i];
    // Units outside ASCII become one filler byte that is neither a bracket nor a hex digit, so
    // they cannot be mistaken for part of a section name.
    text += unit < 0x80 ? static_cast<char>(std::tolower(static_cast<int>(unit))) : '\x80';
  }
  std::vector<LANGID> languages;
  for (size_t at = text.find("[strings."); at != std::string::npos; at = text.find("[strings.", at + 1)) {
    size_t end = at + 9;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
    // "[Strings.0407]" gives 0x0407. A heading without hex digits after the dot is ignored.
    if (end > at + 9) languages.push_back(static_cast<LANGID>(std::stoul(text.substr(at + 9, end - at - 9), nullptr, 16)));
  }
  // English is added even if the file already names it, so there is always at least one pass. A
  // repeated pass adds nothing, because entries are kept unique.
  languages.push_back(kEnglish);
  return languages;
}

InfModelCatalog::InfModelCatalog() = default;

int32_t InfModelCatalog::loadInf(const std::u16string& infPath, bool strict, bool platformSection) {
  os_ = readOsFacts();
  {
    // Opened in a block of its own, so the INF is closed again before the language passes open it
    // anew.
    const ScopedInf inf(SetupOpenInfFileW(infPath.c_str(), nullptr, INF_STYLE_WIN4, nullptr));
    if (!inf) return kInfCannotOpen;
    const auto signature = versionText(inf.get(), u"Signature");
    if (!signature || !isKnownSignature(*signature)) return kInfWrongSignature;
    // Another device class is no error: the result is kInfRead and no entries are added.
    if (strict && isOtherClass(inf.get())) return kInfRead;
  }
  const auto file = readWholeFile(infPath);
  if (!file) return kInfCannotOpen;
  ThreadLocaleKept keep;
  for (const LANGID language : infStringLanguages(*file)) {
    SetThreadLocale(MAKELCID(language, SORT_DEFAULT));
    // The INF is opened again for each language, because SetupAPI chooses the strings by the
    // thread's locale. A language in which it cannot be opened is passed over.
    const ScopedInf inf(SetupOpenInfFileW(infPath.c_str(), nullptr, INF_STYLE_WIN4, nullptr));
    if (!inf) continue;
    // kInfRead is the success value, so any other result ends the passes. Entries added up to then
    // remain.
    if (const int32_t result = readModels(inf.get(), strict, platformSection); result != kInfRead) return result;
  }
  return kInfRead;
}

int32_t InfModelCatalog::readModels(HINF inf, bool strict, bool platformSection) {
  if (SetupGetLineCountW(inf, u"Manufacturer") < 1) return kInfNoModels;
  INFCONTEXT line{};
  for (bool more = SetupFindFirstLineW(inf, u"Manufacturer", nullptr, &line); more;
       more = SetupFindNextLine(&line, &line)) {
    const auto manufacturer = infField(line, 0);
    const auto base = infField(line, 1);
    if (!manufacturer || !base) return kInfNoModels;
    const auto decorations = infFieldsFrom(line, 2);
    std::vector<std::u16string> sections;
    if (platformSection && !decorations.empty()) {
      const auto best = bestDecoration(decorations, catalogueDecorations(os_));
      // With the platform choice only one section is read, the undecorated one if no decoration
      // suits. Otherwise "Acme,NTx86,NTamd64" reads Acme, Acme.NTx86 and Acme.NTamd64.
      sections.push_back(best ? *base + u"." + *best : *base);
    } else {
      sections.push_back(*base);
      for (const auto& decoration : decorations) sections.push_back(*base + u"." + decoration);
    }
    for (const auto& section : sections)
      if (const int32_t result = readModelsSection(inf, *manufacturer, section, strict); result != kInfRead)
        return result;
  }
  return kInfRead;
}

int32_t InfModelCatalog::readModelsSection(HINF inf, const std::u16string& manufacturer,
                                           const std::u16string& section, bool strict) {
  INFCONTEXT line{};
  // A section that does not exist simply adds nothing and still counts as read, as not every INF
  // has the undecorated one.
  for (bool more = SetupFindFirstLineW(inf, section.c_str(), nullptr, &line); more;
       more = SetupFindNextLine(&line, &line)) {
    // Field 0 is the line's key, here the model's name.
    const auto model = infField(line, 0);
    if (!model) return kInfNoModels;
    const std::u16string hardwareId = infField(line, 2).value_or(u"");
    if (strict && isExcludedFromSelect(inf, os_, hardwareId)) continue;
    const InfModelEntry entry{manufacturer, *model};
    if (std::find(entries_.begin(), entries_.end(), entry) == entries_.end()) entries_.push_back(entry);
  }
  return kInfRead;
}

bool InfModelCatalog::hasModel(const std::u16string& model) const {
  // Ignores case, unlike findInfForModel(), which wants the exact spelling.
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const InfModelEntry& e) { return compareNoCase(e.model.c_str(), model.c_str()) == 0; });
}

bool InfModelCatalog::getModel(size_t index, std::u16string& manufacturer, std::u16string& model) const {
  // Callers can count up from 0 until this returns false. The outputs are then left untouched.
  if (index >= entries_.size()) return false;
  manufacturer = entries_[index].manufacturer;
  model = entries_[index].model;
  return true;
}

std::u16string InfModelCatalog::findInfForModel(const std::u16string& model, const std::u16string& folder, bool strict,
                                                bool platformSection) {
  std::vector<std::string> names;
  findFilesByExtension(wideToUtf8(folder), ".inf", names);
  const std::u16string prefix = folder.empty() || folder.back() == u'\\' ? folder : folder + u"\\";
  for (const auto& name : names) {
    entries_.clear();
    const std::u16string path = prefix + utf8ToWide(name);
    // The result is ignored on purpose of the search: a file that fails leaves no entries or those
    // read before the failure, and the search goes on with them. After a match entries_ holds the
    // models of the INF returned.
    loadInf(path, strict, platformSection);
    for (const auto& entry : entries_)
      if (entry.model == model) return path;
  }
  return u"";
}
