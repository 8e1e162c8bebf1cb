#include "client/huxservice/queue_work.h"

#include "client/huxservice/port_migration.h"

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

int ServiceQueueWork::migratePorts(unsigned logMask, int mode, const PortTypeSpec& source,
                                   const PortTypeSpec& target) {
  CPrinterMigrator migrator(logMask, mode == 1);
  return migrator.Migrate(source, target);
}

}  // namespace client
