#include "client/velmora/local_commands.h"

#include "common/config_store.h"
#include "common/printer_helpers.h"
#include "common/product.h"
#include "common/registry_helpers.h"

namespace velmora_cli {
namespace {

constexpr DWORD kSetDefaultRetryMs = 2000;
constexpr int kSetDefaultRetrySeconds = 2;

const char16_t kAlreadySet[] =
    u"This default has already been set once for this user, use -force to force setting of the default printer.";

// Whether the user's recorded default is this target already, in the same
// form (a printer name, or a queue UUID).
bool alreadySetForUser(const std::u16string& target, bool targetIsUuid) {
  bool recordedIsUuid = false;
  const std::u16string recorded = getUserDefaultPrinter(recordedIsUuid);
  return !recorded.empty() && recordedIsUuid == targetIsUuid && recorded == target;
}

}  // namespace

bool isSuccessStatus(uint32_t status) { return status == 1 || status == 9 || status == 6; }

DWORD setDefaultRetryMilliseconds() {
  const DWORD value = regGetDword(HKEY_LOCAL_MACHINE, product::kRegistryRoot, u"SetDefaultRetryIntervalms");
  return value == 0 ? kSetDefaultRetryMs : value;
}

Outcome setDefaultPrinter(const CommandLine& line) {
  // A name wins over a UUID.
  const bool byUuid = line.printerName.empty();
  const std::u16string target = byUuid ? line.queueUuid : line.printerName;
  Outcome outcome;
  if (!line.force && alreadySetForUser(target, byUuid)) {
    // Nothing needed doing: counted as ignored, not as a failure.
    outcome.status = 6;
    outcome.text = kAlreadySet;
    return outcome;
  }
  outcome = {2, u"Default printer failed to be set."};
  // The default is set again each round until the time runs out, so that a
  // printer that appears late, or a default that something else changes,
  // ends up as asked.
  int remaining = line.timeoutSeconds;
  const DWORD pause = setDefaultRetryMilliseconds();
  do {
    const std::u16string printer = byUuid ? getQueuePrinterName(target) : target;
    if (!printer.empty() && setDefaultPrinterName(printer)) {
      outcome = {1, u"Default printer successfully set."};
      setUserDefaultPrinter(target, byUuid);
    }
    if (remaining > 0) {
      Sleep(pause);
      remaining -= kSetDefaultRetrySeconds;
    }
  } while (remaining > 0);
  return outcome;
}

Outcome setActiveServerOf(const CommandLine& line) {
  if (!serverExists(line.serverUuid)) return {2, u"Failed to set active server, server not configured on client!"};
  if (setActiveServer(line.serverUuid)) return {1, u"Active server successfully set."};
  return {2, u"Failed to set active server, registry write error!"};
}

Outcome migrateDefaultPrinter(const CommandLine& line) {
  const std::u16string machine = getMigrationDefaultPrinterUuid();
  const std::u16string user = getMigratedDefaultPrinterUuid();
  if (machine.empty())
    return {2, u"Nothing to do, old default printer setting has not been recorded by migration process."};
  if (machine == user && !line.force) return {2, u"Nothing to do, default printer already migrated for this user."};
  const std::u16string printer = getQueuePrinterName(machine);
  if (printer.empty() || !setDefaultPrinterName(printer))
    return {2, u"Default printer migration failure. (Should not happen.)"};
  setMigratedDefaultPrinterUuid(machine);
  return {1, u"Default printer successfully migrated."};
}

Outcome removeUserSettings() {
  // The outcome does not depend on the deletion: a user without settings
  // is as clean as one whose settings went.
  regDeleteTree(HKEY_CURRENT_USER, u"Software\\Velmora");
  return {1, u"Cleanup successful"};
}

}  // namespace velmora_cli
