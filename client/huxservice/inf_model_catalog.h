// The printer models that INF files offer, as {manufacturer, model} display
// names with their strings in place. The service keeps one catalogue of the
// Windows ntprint.inf to know its inbox drivers; a short-lived one finds the
// INF of a model in a driver package's folder.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/huxservice/inf_decorations.h"

struct InfModelEntry {
  std::u16string manufacturer;
  std::u16string model;
  friend bool operator==(const InfModelEntry&, const InfModelEntry&) = default;
};

// The results of InfModelCatalog::loadInf.
enum InfLoadResult : int32_t {
  kInfRead = 1,             // also an INF the strict check left out
  kInfCannotOpen = -1,
  kInfWrongSignature = -2,  // neither "$Windows NT$" nor "$Chicago$"
  kInfNoModels = -3,        // no [Manufacturer] lines, or a line that cannot be read
};

class InfModelCatalog {
 public:
  InfModelCatalog();

  // Appends the models of the INF, read once in every language it has
  // strings for and once more in English (0x409), so that a model named per
  // language is listed under each name. Strict: only printer-class INFs, and
  // no model the INF excludes from selection. Platform section: only each
  // manufacturer's best-decorated models section, else the undecorated one
  // and every one its line names. The thread's locale is set back after.
  int32_t loadInf(const std::u16string& infPath, bool strict, bool platformSection);

  // A model of that name, without regard to case.
  bool hasModel(const std::u16string& model) const;
  bool getModel(size_t index, std::u16string& manufacturer, std::u16string& model) const;
  size_t modelCount() const { return entries_.size(); }

  // The first INF in the folder or below it that offers the model (exactly
  // so named), or empty. The list then holds the models of the last INF read.
  std::u16string findInfForModel(const std::u16string& model, const std::u16string& folder, bool strict,
                                 bool platformSection);

 private:
  int32_t readModels(HINF inf, bool strict, bool platformSection);
  int32_t readModelsSection(HINF inf, const std::u16string& manufacturer, const std::u16string& section, bool strict);

  OsFacts os_;
  std::vector<InfModelEntry> entries_;
};

// The language ids of the [strings.LLLL] sections of an INF's text, in the
// order they appear (repeats kept), then 0x409.
std::vector<LANGID> infStringLanguages(const std::vector<BYTE>& file);
