#include "client/huxservice/queue_hooking.h"

#include <algorithm>
#include <memory>

#include "client/huxservice/client_description.h"
#include "client/huxservice/printer_objects.h"
#include "client/huxservice/queue_ports.h"
#include "common/config_store.h"
#include "common/job_status_changes.h"
#include "common/opened_printer.h"
#include "common/printer_helpers.h"
#include "common/product.h"
#include "common/queue_records.h"
#include "common/registry_subkeys.h"
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"
#include "common/trans/plain_name.h"

namespace client {
namespace {

constexpr DWORD kMostJobs = 1000;
constexpr DWORD kOpenRetryMs = 3000;
constexpr DWORD kFetchRetryMs = 100;

// What the server is told of a printer to be hooked.
struct HookablePrinter {
  std::u16string driverName, portName;
};

// The printer opened with all access and its level-2 information read;
// false when either fails.
bool readHookablePrinter(const std::u16string& printerName, HookablePrinter& facts) {
  if (!canOpenPrinter(printerName)) return false;
  OpenedPrinter printer(printerName, PRINTER_ALL_ACCESS);
  if (!printer) return false;
  const auto buffer = readPrinterInfo(printer.get(), 2);
  if (buffer.empty()) return false;
  const auto& info = *reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  facts.driverName = spoolerText(info.pDriverName);
  facts.portName = spoolerText(info.pPortName);
  return true;
}

// This computer and the requesting user, as the server's requests name them.
trans::ClientDescription requestingClient(CHUXService& service, const std::u16string& userName,
                                          const std::u16string& userDomain) {
  trans::ClientDescription client = describeClient(service);
  client.userName = userName;
  client.userDomain = userDomain;
  return client;
}

trans::CHUXCommClass defaultServerOf(CHUXService& service) {
  return trans::CHUXCommClass(service.settings().serverAddress, service.settings().serverPort);
}

// The queue of a hooked printer: the printer as its current local name,
// the default server, the driver as its model, marked local, no address.
// Under the queue installation lock. A printer that was tagged or deleted
// while the server answered, or a queue id that another printer's record
// holds already, leaves nothing recorded.
ServicePipeResult recordHookedQueue(CHUXService& service, const std::u16string& queueUuid,
                                    const std::u16string& printerName, const std::u16string& driverName) {
  if (isQueuePrinter(printerName)) return ServicePipeResult::AlreadyHooked;
  if (!canOpenPrinter(printerName)) return ServicePipeResult::NoSuchQueue;
  if (queueExists(queueUuid)) {
    service.writeEventLog("Hook of " + wideToUtf8(printerName) + " refused: the queue " + wideToUtf8(queueUuid) +
                              " the server named is another printer's",
                          EventSinkLevel::Warning);
    return ServicePipeResult::Failed;
  }
  ScopedServiceLock registry(service.queueRegistryLock());
  const bool written = writeQueue(queueUuid, printerName, u"", 0, u"", u"", 0, service.settings().defaultServer,
                                  u"", driverName, true, 0);
  // The printer may have gone while it was recorded: its record goes too.
  if (written && canOpenPrinter(printerName)) return ServicePipeResult::Success;
  deleteQueue(queueUuid);
  return written ? ServicePipeResult::NoSuchQueue : ServicePipeResult::Failed;
}

bool isIPrintMonitor(const std::u16string& monitor) {
  return monitor == kIPrintDirectMonitor || monitor == kIPrintServerMonitor;
}

// A connection is removed by the program that asked; a printer of the
// machine is removed here, through the iPrint client for its ports.
bool removeOldPrinter(const MigratingPrinter& printer) {
  if (printer.connection == 1) return true;
  if (isIPrintMonitor(printer.portMonitor)) return removeIPrintPrinter(printer.printerName);
  return deletePrinterByName(printer.printerName);
}

trans::InventoryPrinter registrationOf(const MigratingPrinter& p) {
  trans::InventoryPrinter r;
  r.queueUuid = wideToUtf8(getQueueUuidForPrinter(p.printerName));
  r.printerName = p.printerName;
  r.shareName = p.shareName;
  r.serverName = p.serverName;
  r.driverName = p.driverName;
  r.location = p.location;
  r.comment = p.comment;
  r.portMonitor = p.portMonitor;
  r.portName = p.portName;
  r.printerAddress = p.address;
  r.resolvedAddress = wideToUtf8(p.resolvedAddress);
  r.lprQueueName = p.lprQueueName;
  r.portNumber = p.portNumber;
  r.snmpCommunity = p.snmpCommunity;
  r.snmpIndex = p.snmpIndex;
  return r;
}

void acknowledge(CHUXService& service, const std::string& registrationId, uint16_t code) {
  defaultServerOf(service).sendPrinterRegistrationAck(registrationId, code);
}

bool installSucceeded(ServicePipeResult result) {
  return result == ServicePipeResult::Success || result == ServicePipeResult::DoneConfigNotSet;
}

// The user who asked had the old printer as the default: the new queue's
// printer is to become it after the migration.
void rememberDefaultPrinter(CHUXService& service, const MigratingPrinter& printer, const std::u16string& queueUuid) {
  if (printer.printerName != printer.defaultPrinterName) return;
  ScopedServiceLock registry(service.queueRegistryLock());
  setMigrationDefaultPrinterUuid(queueUuid);
}

ServicePipeResult replacePrinter(CHUXService& service, const MigratingPrinter& printer, const std::string& queueText,
                                 const std::string& registrationId) {
  const std::u16string queueUuid = utf8ToWide(queueText);
  if (!trans::isPlainName(queueUuid)) {
    // Nothing is removed for a queue that could not be installed.
    service.writeEventLog("Migration of " + wideToUtf8(printer.printerName) +
                              " refused: the server's queue id is not one plain name",
                          EventSinkLevel::Warning);
    acknowledge(service, registrationId, kAckInstallFailed);
    return ServicePipeResult::Failed;
  }
  ServicePipeResult result;
  uint16_t code;
  {
    ScopedServiceLock install(service.queueInstallLock());
    if (!removeOldPrinter(printer)) {
      result = ServicePipeResult::Failed;
      code = kAckRemovalFailed;
    } else {
      std::u16string installedName;
      result = service.queueWork().installQueue(queueUuid, installedName, 0, service.settings().defaultServer);
      if (installSucceeded(result)) rememberDefaultPrinter(service, printer, queueUuid);
      code = result == ServicePipeResult::Success || result == ServicePipeResult::AlreadyInstalled ? kAckInstalled
                                                                                                   : kAckInstallFailed;
    }
  }
  acknowledge(service, registrationId, code);
  return result;
}

ServicePipeResult removeOnly(CHUXService& service, const MigratingPrinter& printer,
                             const std::string& registrationId) {
  if (printer.connection == 1) return ServicePipeResult::Success;
  bool removed;
  {
    ScopedServiceLock install(service.queueInstallLock());
    removed = removeOldPrinter(printer);
  }
  acknowledge(service, registrationId, removed ? kAckInstalled : kAckRemovalFailed);
  return removed ? ServicePipeResult::Success : ServicePipeResult::Failed;
}

// One pass over the queue keys; true when it deleted a record.
bool deleteStaleQueuesOnce() {
  bool deleted = false;
  forEachSubkey(HKEY_LOCAL_MACHINE, std::u16string(product::kRegistryRoot) + u"\\Queues",
                [&](const std::u16string& queueUuid) {
                  if (isLocalPrinterQueue(queueUuid)) return true;
                  const std::u16string printerName = getQueuePrinterName(queueUuid);
                  if (!printerName.empty() && canOpenPrinter(printerName)) return true;
                  if (!deleteQueue(queueUuid)) return false;
                  deleted = true;
                  return true;
                });
  return deleted;
}

struct WatcherParameters {
  CHUXService* service;
  std::shared_ptr<ThreadParameters> parameters;
  std::u16string printerName;
};

bool hasPrinted(const std::vector<JobStatusChange>& changes) {
  return std::any_of(changes.begin(), changes.end(), [](const JobStatusChange& change) {
    return (change.status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE)) != 0;
  });
}

// Waits until a job of the printer has printed; false when the service
// stops first.
bool waitUntilPrinted(const std::u16string& printerName, const ThreadParameters& parameters) {
  std::unique_ptr<OpenedPrinter> printer;
  for (;;) {
    printer = std::make_unique<OpenedPrinter>(printerName, PRINTER_ALL_ACCESS);
    if (*printer) break;
    if (parameters.waitForStop(kOpenRetryMs)) return false;
  }
  JobStatusChanges changes(printer->get());
  if (!changes.valid()) return false;
  std::vector<JobStatusChange> fetched;
  while (changes.next(parameters.stopEvent(), kFetchRetryMs, fetched))
    if (hasPrinted(fetched)) return true;
  return false;
}

}  // namespace

ServicePipeResult hookPrinter(CHUXService& service, const std::u16string& printerName, const std::u16string& userName,
                              const std::u16string& userDomain, uint8_t automatic) {
  if (isQueuePrinter(printerName)) return ServicePipeResult::AlreadyHooked;
  HookablePrinter facts;
  if (!readHookablePrinter(printerName, facts)) return ServicePipeResult::NoSuchQueue;

  uint16_t verdict = 0;
  std::string queueText;
  if (defaultServerOf(service).sendQueueStatusRequest(requestingClient(service, userName, userDomain), printerName,
                                                      facts.driverName, facts.portName, automatic, verdict,
                                                      queueText) != trans::kDone)
    return ServicePipeResult::ServerUnreachable;
  if (verdict == kHookUnauthorised) return ServicePipeResult::Unauthorised;
  if (verdict != kHookKnown && verdict != kHookReinstall) return ServicePipeResult::Ignore;
  // The queue id becomes a registry key and the printer's tag.
  const std::u16string queueUuid = utf8ToWide(queueText);
  if (!trans::isPlainName(queueUuid)) {
    service.writeEventLog("Hook of " + wideToUtf8(printerName) + " refused: the server's queue id is not one plain name",
                          EventSinkLevel::Warning);
    return ServicePipeResult::Failed;
  }

  ServicePipeResult result;
  {
    ScopedServiceLock install(service.queueInstallLock());
    result = recordHookedQueue(service, queueUuid, printerName, facts.driverName);
    if (result != ServicePipeResult::Success) return result;
    if (verdict == kHookReinstall) {
      // The printer and its port stay; its driver is replaced.
      std::u16string name = printerName;
      result = service.queueWork().installQueue(queueUuid, name, 1, service.settings().defaultServer);
    }
    if (service.settings().removeLocalPrinterRights != 0)
      securePrinter(printerName, queueUuid, service.queueRegistryLock(), service.getOsMajorVersion(),
                    service.getOsMinorVersion());
  }
  service.startPrinterJobMonitor(printerName);
  return result;
}

bool unhookPrinter(CHUXService& service, const std::u16string& queueUuid, const std::u16string& userName,
                   const std::u16string& userDomain) {
  bool undone = true;
  {
    ScopedServiceLock install(service.queueInstallLock());
    const std::u16string printerName = getQueuePrinterName(queueUuid);
    service.stopPrinterJobMonitor(printerName);
    if (queueRestoreDataExists(queueUuid) && !restorePrinterRights(queueUuid)) undone = false;
    {
      ScopedServiceLock registry(service.queueRegistryLock());
      if (!deleteQueue(queueUuid)) undone = false;
    }
    // The jobs held already stay held: their release resumes them here.
    purgeJobsExcept(printerName, heldSpoolerJobsOf(service, printerName));
  }
  // Last, and whatever it gives: the printer is given back already.
  defaultServerOf(service).sendQueueAccess(kQueueAccessUnhooked, wideToUtf8(queueUuid),
                                           requestingClient(service, userName, userDomain));
  return undone;
}

ServicePipeResult migratePrinter(CHUXService& service, const MigratingPrinter& printer) {
  uint16_t verdict = 0;
  std::string queueText, registrationId;
  if (defaultServerOf(service).sendPrinterRegistration(requestingClient(service, printer.userName, printer.userDomain),
                                                       registrationOf(printer), verdict, queueText,
                                                       registrationId) != trans::kDone)
    return ServicePipeResult::ServerUnreachable;
  switch (verdict) {
    case kMigrateNothing: return ServicePipeResult::Ignore;
    case kMigrateReplace: return replacePrinter(service, printer, queueText, registrationId);
    case kMigrateRemoveOnly: return removeOnly(service, printer, registrationId);
    case kMigrateUnauthorised: return ServicePipeResult::Unauthorised;
    default: return ServicePipeResult::Disabled;
  }
}

void removeStaleQueueKeys(CHUXService& service) {
  ScopedServiceLock install(service.queueInstallLock());
  // Keys shift when one is deleted, so a pass may step over one: passes
  // repeat until one deletes nothing.
  while (deleteStaleQueuesOnce()) {
  }
}

std::vector<DWORD> heldSpoolerJobsOf(CHUXService& service, const std::u16string& printerName) {
  std::vector<DWORD> held;
  ScopedServiceLock lock(service.jobListLock());
  for (const auto& job : service.jobList())
    if (job->hasSpoolerJob() && job->printerName() == printerName) held.push_back(static_cast<DWORD>(job->spoolerJobId()));
  return held;
}

bool purgeJobsExcept(const std::u16string& printerName, const std::vector<DWORD>& keepJobIds) {
  OpenedPrinter printer(printerName, PRINTER_ALL_ACCESS);
  if (!printer) return false;
  std::vector<BYTE> buffer;
  DWORD count = 0;
  if (!listJobs(printer.get(), kMostJobs, buffer, count)) return true;
  const auto* jobs = reinterpret_cast<const JOB_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    if (std::find(keepJobIds.begin(), keepJobIds.end(), jobs[i].JobId) == keepJobIds.end())
      SetJobW(printer.get(), jobs[i].JobId, 0, nullptr, JOB_CONTROL_DELETE);
  }
  return true;
}

bool startPrinterPrintedWatcher(CHUXService& service, const std::u16string& printerName) {
  auto* parameters = new WatcherParameters{&service, service.threadParameters(), printerName};
  HANDLE thread = CreateThread(nullptr, 0, threadWatchPrinterPrinted, parameters, 0, nullptr);
  if (!thread) {
    delete parameters;
    return false;
  }
  // Recorded, so that the shutdown waits for a hook that is under way.
  service.recordThread(thread, kThreadHookedJob);
  return true;
}

DWORD WINAPI threadWatchPrinterPrinted(LPVOID parameter) {
  std::unique_ptr<WatcherParameters> p(static_cast<WatcherParameters*>(parameter));
  try {
    if (!waitUntilPrinted(p->printerName, *p->parameters) || p->parameters->shutdown != 0) return 0;
    p->service->queueWork().hookPrinter(p->printerName, u"", u"", p->service->shutdownFlag(), 1);
  } catch (...) {
    // A failed conversion ends this watcher, never the service.
  }
  return 0;
}

}  // namespace client
