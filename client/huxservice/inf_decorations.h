// The platform decorations of an INF's Manufacturer line ("NTamd64",
// "NTx86.6.1", ...): which of the fields after the models-section name suits
// this computer. Each pattern has a rank, the lowest rank wins (the earlier
// field on equal ranks), fields that match no pattern are ignored, and a
// match of a pattern marked stop ends the scan. Patterns compare without
// regard to case, as SetupAPI's section names do.
#pragma once

#include <setupapi.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

struct OsFacts {
  DWORD major = 0;
  DWORD minor = 0;
  WORD architecture = 0;  // 0 x86, 6 IA64, 9 AMD64
};

// This computer's version and processor; nothing when they cannot be read.
OsFacts readOsFacts();

struct DecorationPattern {
  std::u16string text;
  int rank = 0;
  bool stop = false;
};

// The patterns of the model catalogue and of the driver installer.
std::vector<DecorationPattern> catalogueDecorations(const OsFacts& os);
std::vector<DecorationPattern> installerDecorations(const OsFacts& os);

// The best of the fields, or nothing when none matches.
std::optional<std::u16string> bestDecoration(const std::vector<std::u16string>& fields,
                                             const std::vector<DecorationPattern>& patterns);

// The [ControlFlags] lists that exclude a model from selection on this
// computer: "ExcludeFromSelect", "ExcludeFromSelect.nt" and the processor's
// own ("…ntamd64" and "…ntia64" from Windows 5.1 on, "…ntx86").
std::vector<std::u16string> excludeFromSelectKeys(const OsFacts& os);
// A field of one of those lists is "*" or the hardware ID (case-sensitive).
bool isExcludedFromSelect(HINF inf, const OsFacts& os, const std::u16string& hardwareId);

// One field of an INF line, of any length; nothing when the line has none.
std::optional<std::u16string> infField(INFCONTEXT& line, DWORD index);
// Every field from `first` on, as long as they can be read.
std::vector<std::u16string> infFieldsFrom(INFCONTEXT& line, DWORD first);
