#include "client/huxservice/queue_work.h"

#include <winspool.h>

#include <algorithm>

#include "client/huxservice/chux_service.h"
#include "client/huxservice/port_migration.h"
#include "client/huxservice/printer_objects.h"
#include "client/huxservice/queue_installation.h"
#include "common/config_keys.h"
#include "common/config_store.h"
#include "common/opened_printer.h"
#include "common/printer_helpers.h"
#include "common/queue_records.h"
#include "common/registry_subkeys.h"

namespace client {

void PendingQueueWork::notYet(const char* operation) {
  if (log_) log_(std::string(operation) + " is not available: the printer queue management is not part of this build");
}

ServicePipeResult PendingQueueWork::installQueue(const std::u16string&, std::u16string&, uint8_t,
                                                 const std::u16string&) {
  notYet("installQueue");
  return ServicePipeResult::Failed;
}

bool PendingQueueWork::removeQueue(const std::u16string&) {
  notYet("removeQueue");
  return false;
}

ServicePipeResult PendingQueueWork::hookPrinter(const std::u16string&, const std::u16string&, const std::u16string&,
                                                const volatile uint8_t*, uint8_t) {
  notYet("hookPrinter");
  return ServicePipeResult::NoSuchQueue;
}

bool PendingQueueWork::unhookPrinter(const std::u16string&, const std::u16string&, const std::u16string&) {
  notYet("unhookPrinter");
  return false;
}

void PendingQueueWork::listQueueKeys() { notYet("listQueueKeys"); }

bool PendingQueueWork::purgePrinterJobs(const std::u16string&, const std::vector<DWORD>&) {
  notYet("purgePrinterJobs");
  return false;
}

int PendingQueueWork::migratePorts(unsigned, int, const PortTypeSpec&, const PortTypeSpec&) {
  notYet("CPrinterMigrator::Migrate");
  return 0;
}

namespace {

// The first queue record that is no hooked printer's and whose printer is
// gone; empty when there is none.
std::u16string firstStaleQueue() {
  std::u16string stale;
  forEachSubkey(HKEY_LOCAL_MACHINE, config_keys::kQueues, [&](const std::u16string& queueUuid) {
    if (isLocalPrinterQueue(queueUuid) || canOpenPrinter(getQueuePrinterName(queueUuid))) return true;
    stale = queueUuid;
    return false;
  });
  return stale;
}

std::vector<DWORD> spoolerJobIds(HANDLE printer) {
  DWORD needed = 0, returned = 0;
  if (EnumJobsW(printer, 0, UINT32_MAX, 1, nullptr, 0, &needed, &returned) || needed == 0) return {};
  std::vector<BYTE> buffer(needed);
  if (!EnumJobsW(printer, 0, UINT32_MAX, 1, buffer.data(), needed, &needed, &returned)) return {};
  const auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
  std::vector<DWORD> ids;
  for (DWORD i = 0; i < returned; ++i) ids.push_back(jobs[i].JobId);
  return ids;
}

}  // namespace

ServicePipeResult ServiceQueueWork::installQueue(const std::u16string& queueUuid, std::u16string& printerName,
                                                 uint8_t update, const std::u16string& serverUuid) {
  return installOrUpdatePrinter(service_, queueUuid, printerName, update != 0, LocalQueueData{}, serverUuid);
}

bool ServiceQueueWork::removeQueue(const std::u16string& queueUuid) { return ::removeQueue(queueUuid); }

void ServiceQueueWork::listQueueKeys() {
  // Each deletion changes the key indexes: the walk begins again.
  for (std::u16string stale = firstStaleQueue(); !stale.empty(); stale = firstStaleQueue()) {
    ScopedServiceLock lock(service_.queueRegistryLock());
    if (!deleteQueue(stale)) return;
  }
}

bool ServiceQueueWork::purgePrinterJobs(const std::u16string& printerName, const std::vector<DWORD>& keepJobIds) {
  if (keepJobIds.empty()) return ::purgePrinterJobs(printerName);
  OpenedPrinter printer(printerName, PRINTER_ALL_ACCESS);
  if (!printer) return false;
  for (DWORD id : spoolerJobIds(printer.get()))
    if (std::find(keepJobIds.begin(), keepJobIds.end(), id) == keepJobIds.end())
      SetJobW(printer.get(), id, 0, nullptr, JOB_CONTROL_DELETE);
  return true;
}

int ServiceQueueWork::migratePorts(unsigned logMask, int mode, const PortTypeSpec& source,
                                   const PortTypeSpec& target) {
  CPrinterMigrator migrator(logMask, mode == 1);
  return migrator.Migrate(source, target);
}

}  // namespace client
