/*
 * Decides whether only the preferences of a printer configuration are to be applied, and applies
 * the configuration according to its kind. decideConfigPreferencesOnly reads the machine's name
 * and model lists; its answer is the preferencesOnly argument of applyQueueConfiguration. That
 * function passes the blob on in memory or through a temporary file, the latter either in this
 * process or in a helper program. Forms that are not applied are logged and still count as
 * success, so they do not fail an installation.
 */
#include "client/huxservice/queue_config.h"

#include <vector>

#include "client/huxservice/legacy_printer_config.h"
#include "client/huxservice/temporary_file.h"
#include "common/config_keys.h"
#include "common/file_helpers.h"
#include "common/printer_helpers.h"
#include "common/process_helpers.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"

namespace {

// velmoraconfig is polled once a second, this many times.
constexpr DWORD kHelperPolls = 60;

std::vector<std::u16string> machineList(const char16_t* valueName) {
  return splitSemicolonList(regGetString(HKEY_LOCAL_MACHINE, config_keys::kRoot, valueName));
}

// A match is a substring without regard to case: the entry "lab" matches "Colour-LAB-2". An empty
// list matches nothing.
bool matchesAny(const std::u16string& name, const std::vector<std::u16string>& entries) {
  const std::u16string upper = toUpperCase(name);
  for (const auto& entry : entries)
    if (upper.find(toUpperCase(entry)) != std::u16string::npos) return true;
  return false;
}

// Quotes inside the text are not escaped, so applyThroughHelper refuses them beforehand.
std::u16string quotedWhenBlank(const std::u16string& text) {
  return text.find(u' ') == std::u16string::npos ? text : u"\"" + text + u"\"";
}

bool applyThroughHelper(const QueueConfiguration& c, bool preferencesOnly, const std::u16string& installDir) {
  // A quote in a part would end its quoting and split the line elsewhere.
  for (const auto* part : {&c.printerName, &installDir})
    if (part->find(u'"') != std::u16string::npos) return false;
  // Kept in scope until runAndPoll returns, because the helper reads the blob from this path.
  auto file = TemporaryFile::holding(c.blob.data(), c.blob.size());
  if (!file) return false;
  // installDir already ends with a separator. For the printer "Lab 2" with preferences only, the
  // line ends in "Lab 2" within quotes, followed by 1.
  const std::u16string command = quotedWhenBlank(installDir + u"velmoraconfig.exe") + u" " +
                                 quotedWhenBlank(file->path()) + u" " + quotedWhenBlank(c.printerName) +
                                 (preferencesOnly ? u" 1" : u" 0");
  // runAndPoll refuses a line longer than its buffer rather than cut it.
  return runAndPoll(command, kHelperPolls) == 0;
}

bool applyLegacy(const QueueConfiguration& c, bool preferencesOnly) {
  auto file = TemporaryFile::holding(c.blob.data(), c.blob.size());
  return file && applyLegacyPrinterConfigFile(file->path(), c.printerName, preferencesOnly);
}

// The reason must bring its own closing punctuation, since the config id follows it as a new
// sentence.
std::string notApplied(const QueueConfiguration& c, const std::string& reason) {
  return "Not applying config file on queue " + wideToUtf8(c.printerName) + ", " + reason +
         " The config id was: " + wideToUtf8(c.configUuid) + ".";
}

}  // namespace

bool decideConfigPreferencesOnly(const QueueConfiguration& c, bool bidiPortLoopback) {
  if (bidiPortLoopback || c.address.empty() || !printerUsesStandardTcpPort(c.printerName)) return false;
  // Printer names outrank models: the model lists are read only when neither name list matches.
  const bool preferencesByName = matchesAny(c.printerName, machineList(u"configApplyPreferencesOnlyForQueueNames"));
  const bool allByName = matchesAny(c.printerName, machineList(u"ConfigApplyAllSettingsForQueueNames"));
  if (allByName) return false;
  if (preferencesByName) return true;
  const auto preferencesModels = machineList(u"ConfigApplyPreferencesOnlyForModels");
  // An entry here keeps the second model list from being read. With "X200" here, model "X300"
  // gives false whatever the other list says; with "X200" only in the other list, "X300" gives
  // true.
  if (!preferencesModels.empty()) return matchesAny(c.model, preferencesModels);
  const auto allModels = machineList(u"ConfigApplyAllSettingsForModels");
  if (!allModels.empty()) return !matchesAny(c.model, allModels);
  return false;
}

bool applyQueueConfiguration(const QueueConfiguration& c, bool preferencesOnly, const std::u16string& installDir,
                             ConfigStepLog log) {
  // The default kind is -1, a queue without a configuration; without this test it would reach the
  // default case and be logged as unknown.
  if (c.kind < 0) return true;
  switch (c.kind) {
    // Only the legacy, helper and service kinds can return false. The other cases call log without
    // a test, so it must not be null.
    case kConfigKindLegacy: return applyLegacy(c, preferencesOnly);
    case kConfigKindHelper: return applyThroughHelper(c, preferencesOnly, installDir);
    case kConfigKindDeprecated:
      log(notApplied(c,
                     "deprecated rundll 2.0 config format. (It can cause preferences changes not to work "
                     "subsequently.) Please upload a new rundll config and apply to the queue."));
      return true;
    case kConfigKindService:
      return applyPrinterConfigFile(c.printerName, c.blob.data(), c.blob.size(), preferencesOnly) == kConfigApplied;
    default:
      log(notApplied(c, "unknown config format (need to upgrade the Velmora client software?)"));
      return true;
  }
}
