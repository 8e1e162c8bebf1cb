/*
 * Walks the queue subkeys in the registry and collects the queues or printer names that pass a
 * test on the queue's record and, for some lists, on its printer. Lists of machine queue UUIDs
 * share one scan that takes the test as a function; the remaining scans have their own callback
 * because they collect names, stop early or read another hive. A callback returns true to go on to
 * the next subkey and false to end the scan.
 */
#include "common/queue_lists.h"

#include "common/config_keys.h"
#include "common/config_store.h"
#include "common/printer_helpers.h"
#include "common/queue_records.h"
#include "common/registry_helpers.h"
#include "common/registry_subkeys.h"

namespace {

// The test is a plain function pointer, so a lambda passed here cannot capture anything. The
// vector is not cleared first: a second call with the same one appends the matches again.
void appendMachineQueues(std::vector<std::u16string>& queueUuids, bool (*wanted)(const std::u16string& queueUuid)) {
  forEachSubkey(HKEY_LOCAL_MACHINE, config_keys::kQueues, [&](const std::u16string& queueUuid) {
    if (wanted(queueUuid)) queueUuids.push_back(queueUuid);
    return true;
  });
}

// The empty name is ruled out first, so the spooler is not asked about a queue without a known
// printer.
bool printerOpens(const std::u16string& queueUuid) {
  std::u16string printer = getQueuePrinterName(queueUuid);
  return !printer.empty() && canOpenPrinter(printer);
}

bool isInstalledWithItsModel(const std::u16string& queueUuid) {
  std::u16string printer = getQueuePrinterName(queueUuid);
  std::u16string model = getQueueModel(queueUuid);
  return !printer.empty() && !model.empty() && printerHasDriver(printer, model);
}

}  // namespace

void listLocalQueuesWithPrinter(std::vector<std::u16string>& queueUuids) {
  appendMachineQueues(queueUuids, [](const std::u16string& queueUuid) {
    return isLocalPrinterQueue(queueUuid) && printerOpens(queueUuid);
  });
}

void listSharedQueuesWithPrinter(std::vector<std::u16string>& queueUuids) {
  appendMachineQueues(queueUuids, [](const std::u16string& queueUuid) {
    return !isLocalPrinterQueue(queueUuid) && printerOpens(queueUuid);
  });
}

void listLocalQueuePrinterNames(std::set<std::u16string>& printerNames) {
  forEachSubkey(HKEY_LOCAL_MACHINE, config_keys::kQueues, [&](const std::u16string& queueUuid) {
    if (!isLocalPrinterQueue(queueUuid)) return true;
    std::u16string printer = getQueuePrinterName(queueUuid);
    if (!printer.empty()) printerNames.insert(printer);
    return true;
  });
}

std::u16string getFirstLocalQueue() {
  std::u16string found;
  forEachSubkey(HKEY_LOCAL_MACHINE, config_keys::kQueues, [&](const std::u16string& queueUuid) {
    if (!isLocalPrinterQueue(queueUuid)) return true;
    found = queueUuid;
    // Ends the scan, so a later local queue cannot replace the one found.
    return false;
  });
  return found;
}

// installOnly has no effect for HKEY_LOCAL_MACHINE, where the printer and its driver decide
// instead.
void listQueuesWithPrinters(HKEY hive, std::vector<std::u16string>& queueUuids, bool installOnly) {
  if (hive == HKEY_LOCAL_MACHINE) {
    appendMachineQueues(queueUuids, isInstalledWithItsModel);
    return;
  }
  forEachSubkey(hive, config_keys::kUserQueues, [&](const std::u16string& queueUuid) {
    auto key = config_keys::queueKey(hive, queueUuid);
    if (key && (!installOnly || regGetDword(hive, *key, u"Install") == 1)) queueUuids.push_back(queueUuid);
    return true;
  });
}

void listInstalledQueuesMachine(std::vector<std::u16string>& queueUuids) {
  listQueuesWithPrinters(HKEY_LOCAL_MACHINE, queueUuids, false);
}

void listInstalledQueuesDefault(std::vector<std::u16string>& queueUuids) {
  listQueuesWithPrinters(HKEY_LOCAL_MACHINE, queueUuids, false);
}
