/*
 * Answers the service's queue requests at two levels. The PendingQueueWork methods do no queue
 * work: they log through notYet and, where they return a value, give one that means nothing was
 * done. ServiceQueueWork overrides them all and forwards to free functions and the port migrator.
 * Calls that need the service object test g_service first; removeQueue, migratePorts and
 * purgePrinterJobs pass none on and run without that test.
 */
#include "client/huxservice/queue_work.h"

#include "client/huxservice/chux_service.h"
#include "client/huxservice/port_migration.h"
#include "client/huxservice/printer_objects.h"
#include "client/huxservice/queue_hooking.h"
#include "client/huxservice/queue_installation.h"

namespace client {

// A null writer is allowed: the message is then dropped and the caller sees only the return value.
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
  // Unlike installQueue and migratePrinter, which return Failed, a hook that cannot be done
  // reports that there is no such queue.
  return ServicePipeResult::NoSuchQueue;
}

bool PendingQueueWork::unhookPrinter(const std::u16string&, const std::u16string&, const std::u16string&) {
  notYet("unhookPrinter");
  return false;
}

ServicePipeResult PendingQueueWork::migratePrinter(const MigratingPrinter&) {
  notYet("migratePrinter");
  return ServicePipeResult::Failed;
}

void PendingQueueWork::listQueueKeys() { notYet("listQueueKeys"); }

bool PendingQueueWork::purgePrinterJobs(const std::u16string&, const std::vector<DWORD>&) {
  notYet("purgePrinterJobs");
  return false;
}

int PendingQueueWork::migratePorts(unsigned, int, const PortTypeSpec&, const PortTypeSpec&) {
  notYet("CPrinterMigrator::Migrate");
  // The result is a count of moved printers, so 0 stands for no move.
  return 0;
}

int ServiceQueueWork::migratePorts(unsigned logMask, int mode, const PortTypeSpec& source,
                                   const PortTypeSpec& target) {
  // Only mode 1 selects the follow-print queues; 0 and any other value, such as 2, give false and
  // so the remaining queues.
  CPrinterMigrator migrator(logMask, mode == 1);
  return migrator.Migrate(source, target);
}

// The work needs the service's settings, locks and job list: without the
// service object (a tool, a test without one) each call fails.
ServicePipeResult ServiceQueueWork::hookPrinter(const std::u16string& printerName, const std::u16string& userName,
                                                const std::u16string& userDomain, const volatile uint8_t*,
                                                uint8_t automatic) {
  if (!g_service) return ServicePipeResult::Failed;
  // The namespace qualifier is needed: inside this class the bare name finds the member, which
  // hides the free function. The shutdown flag is not passed on.
  return client::hookPrinter(*g_service, printerName, userName, userDomain, automatic);
}

bool ServiceQueueWork::unhookPrinter(const std::u16string& queueUuid, const std::u16string& userName,
                                     const std::u16string& userDomain) {
  // The null test must stay on the left, since the right side dereferences the pointer.
  return g_service && client::unhookPrinter(*g_service, queueUuid, userName, userDomain);
}

ServicePipeResult ServiceQueueWork::installQueue(const std::u16string& queueUuid, std::u16string& printerName,
                                                 uint8_t update, const std::u16string& serverUuid) {
  if (!g_service) return ServicePipeResult::Failed;
  // Any nonzero update byte means an update. The local queue data is passed default-constructed,
  // and printerName goes on as the caller's own modifiable string.
  return installOrUpdatePrinter(*g_service, queueUuid, printerName, update != 0, LocalQueueData{}, serverUuid);
}

// The leading colons pick the function in the global namespace, not one in client; without them
// the method would call itself.
bool ServiceQueueWork::removeQueue(const std::u16string& queueUuid) { return ::removeQueue(queueUuid); }

ServicePipeResult ServiceQueueWork::migratePrinter(const MigratingPrinter& printer) {
  if (!g_service) return ServicePipeResult::Failed;
  return client::migratePrinter(*g_service, printer);
}

void ServiceQueueWork::listQueueKeys() {
  // With no service object the clean-up is skipped silently, as there is no result to report it.
  if (g_service) removeStaleQueueKeys(*g_service);
}

bool ServiceQueueWork::purgePrinterJobs(const std::u16string& printerName, const std::vector<DWORD>& keepJobIds) {
  return purgeJobsExcept(printerName, keepJobIds);
}

}  // namespace client
