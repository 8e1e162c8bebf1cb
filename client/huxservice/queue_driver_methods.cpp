/*
 * Installs a printer driver by a numbered method and, for an update, moves the existing printer
 * onto it afterwards. installQueueDriver makes one DriverStep per call, and its run goes through
 * the stages in order, each needing the success of those before. The package methods unpack first
 * and leave the folder in packageFolder_, which the later stages and the package's own programs
 * use. Updates by some methods work on a temporary printer, so that the queue's printer is touched
 * only by the final switch.
 */
#include "client/huxservice/queue_driver_methods.h"

#include "client/huxservice/chux_service.h"
#include "client/huxservice/driver_package_programs.h"
#include "client/huxservice/inf_driver_installer.h"
#include "client/huxservice/inf_model_catalog.h"
#include "client/huxservice/printer_objects.h"
#include "client/huxservice/printui_commands.h"
#include "client/huxservice/queue_ports.h"
#include "common/config_store.h"
#include "common/file_helpers.h"
#include "common/opened_printer.h"
#include "common/product.h"
#include "common/string_helpers.h"
#include "common/trans/plain_name.h"

namespace client {
namespace {

constexpr EventSinkLevel kLogError = EventSinkLevel::Error;

// Without a running service object the message is dropped.
void logServiceError(const std::string& message) {
  if (g_service) g_service->writeEventLog(message, kLogError);
}

bool isPackageMethod(uint16_t method) { return method == 2 || method == 4 || method == 8 || method == 9; }

// The methods whose update installs the driver by creating a printer on it.
bool updatesThroughTemporaryPrinter(uint16_t method) {
  // Methods 3, 4 and 9 are not here: on an update installWithInfInstaller puts in the driver
  // without creating a printer.
  return method == 0 || method == 1 || method == 2 || method == 7 || method == 8;
}

// One run of the driver step: the names it works with and the service's
// folders and settings.
class DriverStep {
 public:
  // driver_ is a reference, so the caller's QueueDriver must outlive the step. An update by method
  // 2 targets the temporary printer; one by method 4 keeps the queue's own name, which makes run
  // skip both deletions.
  DriverStep(CHUXService& service, const QueueDriver& driver)
      : service_(service),
        driver_(driver),
        installDir_(getInstallDir()),
        target_(driver.update && updatesThroughTemporaryPrinter(driver.installMethod) ? kDriverUpdatePrinter
                                                                                      : driver.printerName) {}

  DriverOutcome run();

 private:
  bool installByMethod();
  bool installFromPackageWithPrintUi(bool strict);
  bool installFromPackageWithInfInstaller(bool strict);
  bool installWithInfInstaller(const std::u16string& infPath, bool pnpCheck);
  bool addPrinterOnSharedPort();
  bool recordAndUnpackPackage(bool deleteArchiveOnFailure);
  bool finishUpdate();
  void recordModelPackage();
  DriverPackageQueue packageQueue() const;
  std::u16string driverFolder() const;

  CHUXService& service_;
  const QueueDriver& driver_;
  const std::u16string installDir_;
  const std::u16string target_;  // the printer the method creates
  // Empty until recordAndUnpackPackage has run, so only the package methods may use it.
  std::u16string packageFolder_;  // where the package was unpacked
};

DriverOutcome DriverStep::run() {
  if (driver_.installMethod == kInstallMethodNoDriverForOs) return DriverOutcome::NoDriverForOs;
  // A temporary printer left by an earlier update would make the printer
  // tool's run look successful without installing anything.
  if (target_ != driver_.printerName) deletePrinterByName(target_);
  bool installed = installByMethod();
  // Done after a failure as well, so that no temporary printer stays behind. The driver has to
  // outlast this deletion, because finishUpdate selects it next.
  if (target_ != driver_.printerName) deletePrinterByName(target_);
  // A failed switch turns the whole step into a failure, and then neither the package is recorded
  // nor the post-install program run.
  if (installed && driver_.update) installed = finishUpdate();
  if (installed && isPackageMethod(driver_.installMethod)) recordModelPackage();
  // Only the printer tool's package methods run the package's programs, before and after the
  // installation; 4 and 9 run neither. What this call does has no influence on the outcome.
  if (installed && (driver_.installMethod == 2 || driver_.installMethod == 8))
    runPostInstallExec(service_.settings(), packageFolder_, packageQueue(), logServiceError);
  return installed ? DriverOutcome::Installed : DriverOutcome::Failed;
}

bool DriverStep::installByMethod() {
  const std::u16string& ntprint = service_.getNtprintInfPath();
  // Method 5 has already returned in run; a number not listed here fails without changing
  // anything.
  switch (driver_.installMethod) {
    case 0:
      return installPrinterFromInf(target_, driver_.model, ntprint, driver_.printToolMethod, driver_.portName,
                                   installDir_);
    case 1: return installPrinterFromInboxDriver(target_, driver_.model, driver_.portName, ntprint, installDir_);
    case 2: return installFromPackageWithPrintUi(false);
    case 8: return installFromPackageWithPrintUi(true);
    case 3: return installWithInfInstaller(ntprint, true);
    case 4: return installFromPackageWithInfInstaller(false);
    case 9: return installFromPackageWithInfInstaller(true);
    case 7: return addPrinterOnSharedPort();
    default: return false;
  }
}

bool DriverStep::installFromPackageWithPrintUi(bool strict) {
  // True lets a failed unpacking delete the archive; methods 4 and 9 pass false and keep it.
  if (!recordAndUnpackPackage(true)) return false;
  // Runs between unpacking and installing because it is handed the unpacked folder.
  runPreInstallExec(service_.settings(), packageFolder_, packageQueue(), logServiceError);
  return installPrinterFromPackage(target_, driver_.model, packageFolder_, driver_.printToolMethod, strict,
                                   driver_.portName, installDir_);
}

bool DriverStep::installFromPackageWithInfInstaller(bool strict) {
  if (!recordAndUnpackPackage(false)) return false;
  // A catalogue of its own: the service's one lists the inbox drivers.
  InfModelCatalog catalogue;
  const std::u16string inf = catalogue.findInfForModel(driver_.model, packageFolder_, strict, true);
  // An empty path means that no INF in the package fits the model. strict serves twice: for the
  // choice of the INF and as the installer's pnpCheck, so method 9 checks and method 4 does not.
  return !inf.empty() && installWithInfInstaller(inf, strict);
}

bool DriverStep::installWithInfInstaller(const std::u16string& infPath, bool pnpCheck) {
  InfDriverInstaller installer;
  if (installer.installDriver(infPath, driver_.model, pnpCheck, [](const std::u16string& message) {
        logServiceError(wideToUtf8(message));
      }) != 1)
    return false;
  // An update stops here, since the queue's printer exists already and finishUpdate switches it;
  // an install still needs its printer.
  return driver_.update || addPrinterOnSharedPort();
}

// These methods put the printer on the product's shared port, whatever port
// was made for the queue.
bool DriverStep::addPrinterOnSharedPort() {
  InfDriverInstaller installer;
  // Needs the model's driver to be installed already. Method 7 relies on that alone, and its
  // update thereby tries the driver on the temporary printer first.
  return installer.addPrinter(driver_.model, product::kSharedPortName, target_) == 1;
}

bool DriverStep::recordAndUnpackPackage(bool deleteArchiveOnFailure) {
  // The package id names a registry key and a folder, the file a file.
  if (!trans::isPlainName(driver_.packageId) || !trans::isPlainName(driver_.packageFile)) return false;
  {
    // The archive's full path is recorded before unpacking, which is given only the package id.
    // The lock covers just this write and is released before the unpacking starts.
    ScopedServiceLock lock(service_.queueRegistryLock());
    setDriverPackageFileName(driver_.packageId, driverFolder() + driver_.packageFile);
  }
  if (unpackDriverPackage(service_.settings().driverDirectory, driver_.packageId, packageFolder_)) return true;
  std::u16string archive;
  if (deleteArchiveOnFailure && getDriverPackageFileName(driver_.packageId, archive)) {
    logServiceError("driver unpacking failed, deleting driver archive: " + wideToUtf8(archive));
    // The key goes only when deleteFileIfExists reports success, so an archive that could not be
    // deleted stays on record.
    if (deleteFileIfExists(archive)) deleteDriverPackageKey(driver_.packageId);
  }
  return false;
}

// The model's name serves as the driver's name here, as it does in the installers.
bool DriverStep::finishUpdate() { return setPrinterDriverName(driver_.printerName, driver_.model); }

// Reached only after a successful package installation, so a failed one does not replace the
// package recorded for the model.
void DriverStep::recordModelPackage() {
  ScopedServiceLock lock(service_.queueRegistryLock());
  setInstalledModelDriverPackage(driver_.model, driver_.packageId);
}

DriverPackageQueue DriverStep::packageQueue() const {
  // Names the queue's printer and not target_, so the package's programs do not see the temporary
  // printer's name during an update.
  return {wideToUtf8(driver_.packageId), driver_.model, driver_.printerName, driver_.update};
}

// Ends with exactly one added backslash when the setting lacks it, so "D:\drv" and "D:\drv\" give
// the same folder and a file name can be appended directly.
std::u16string DriverStep::driverFolder() const {
  std::u16string folder = service_.settings().driverDirectory;
  if (folder.empty() || folder.back() != u'\\') folder += u'\\';
  return folder;
}

}  // namespace

DriverOutcome installQueueDriver(CHUXService& service, const QueueDriver& driver) {
  return DriverStep(service, driver).run();
}

}  // namespace client
