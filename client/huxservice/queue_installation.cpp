/*
 * Turns a server's description of a print queue into a working Windows printer, or refreshes a
 * queue that is already recorded. One QueueInstallation object serves one run: its steps fill
 * queue_, driver_ and then portName_, and later steps read what earlier ones left, so their order
 * is fixed. The server conversation stretches over several steps on the single connection in
 * comm_, from the install request to the closing report. A step that cannot go on returns an
 * Ending, which finish() turns into that report and the caller's result. If the install request
 * does not get through, stored local data can take the place of the server's description.
 */
#include "client/huxservice/queue_installation.h"

#include <winspool.h>

#include <memory>
#include <optional>

#include "client/huxservice/chux_service.h"
#include "client/huxservice/client_description.h"
#include "client/huxservice/driver_package_programs.h"
#include "client/huxservice/printer_objects.h"
#include "client/huxservice/queue_config.h"
#include "client/huxservice/queue_driver_methods.h"
#include "client/huxservice/queue_ports.h"
#include "client/huxservice/standard_tcp_port.h"
#include "common/config_store.h"
#include "common/printer_helpers.h"
#include "common/product.h"
#include "common/queue_records.h"
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"
#include "common/trans/plain_name.h"

namespace client {
namespace {

constexpr EventSinkLevel kLogError = EventSinkLevel::Error;
// Waits fall only between tries, so 30 tries make 29 waits, about 29 seconds at the default
// interval.
constexpr int kSpoolerAttempts = 30;
constexpr DWORD kSpoolerWaitMs = 1000;
// The highest format accepted: a driver of format 2 is installed, one of format 3 ends the run as
// ClientTooOld.
constexpr int kNewestDriverFormat = 2;
constexpr char16_t kLoopbackAddress[] = u"127.0.0.1";

// Entries flagged IO are inherit-only: they reach the print jobs, not the printer itself. On the
// printer, everyone (WD) gets SW and RC, which there mean printing and reading the permissions.
// Administrators (BA) also get LC, which is managing the printer, and the rights to delete it and
// change its owner and permissions. Creator owners (CO) get full control of their own jobs.
constexpr char16_t kInstalledDacl[] =
    u"D:(A;OIIO;GA;;;CO)(A;CIIO;GX;;;WD)(A;OICIIO;GA;;;BA)(A;;SWRC;;;WD)(A;;LCSWDTSDRCWDWO;;;BA)";
// Appended directly behind the entries above, so it must start with an entry and carry no "D:" of
// its own. AC stands for all application packages, an account that exists only from Windows 8 on.
constexpr char16_t kAppContainerEntries[] = u"(A;OIIO;GA;;;AC)(A;;SWRC;;;AC)(A;CIIO;GX;;;AC)";

// The status command 9 reports with each result.
enum InstallStatus : uint8_t {
  // These numbers are sent to the server by sendInstallDone, so existing values must keep their
  // meaning.
  kStatusInstalled = 0,
  kStatusFailed = 1,
  kStatusConfigNotSet = 2,
  kStatusNameExists = 3,
  kStatusAlreadyInstalled = 4,
};

// A free function because applyQueueConfiguration takes it as its logging callback; it therefore
// reaches the service through the global pointer and drops the message when that is null.
void logServiceError(const std::string& message) {
  if (g_service) g_service->writeEventLog(message, kLogError);
}

// Why the operation ended early: its result and the status reported.
struct Ending {
  // Kept apart from the status because several results share one: ClientTooOld and
  // ServerUuidMismatch both report kStatusFailed.
  ServicePipeResult result;
  uint8_t status;
};

// The queue as the server describes it (or as the user's stored queue
// gives it when the server cannot be reached).
struct QueueData {
  std::u16string serverUuid, printerName, location, comment, model;
  // installId is only handed back to the server in the closing report; it stays empty when the
  // queue comes from local data.
  std::u16string queueId, installId;
  std::u16string address, lprQueueName, snmpCommunity;
  DWORD port = 0, followPrint = 0, snmpIndex = 0;
};

// The driver and configuration the server sends; the defaults stand when
// it cannot be reached.
struct DriverData {
  std::u16string configUuid, packageId, packageFile;
  uint16_t installMethod = 1;
  int32_t printToolMethod = 0;
  // Lies in the range of a signed byte: a received 255 is stored as -1, while 1 stays 1.
  int16_t configKind = 0;
  int formatMajor = 0;
  // Empty means there is nothing to apply, and applyConfiguration then succeeds at once. A run
  // without the server always takes that path.
  std::vector<uint8_t> configBlob;
};

QueueData queueDataFromServer(const trans::InstallPrinterInfo& info) {
  QueueData q;
  q.serverUuid = utf8ToWide(info.serverUuid);
  q.printerName = info.printerName;
  q.location = info.location;
  q.comment = info.comment;
  q.queueId = utf8ToWide(info.queueUuid);
  q.model = info.model;
  q.installId = utf8ToWide(info.installId);
  q.address = utf8ToWide(info.printerAddress);
  q.lprQueueName = utf8ToWide(info.lprQueueName);
  q.port = static_cast<DWORD>(info.printerPort);
  q.followPrint = info.followPrint;
  q.snmpCommunity = info.snmpCommunity;
  q.snmpIndex = static_cast<DWORD>(info.snmpIndex);
  return q;
}

QueueData queueDataFromLocal(const std::u16string& queueId, const LocalQueueData& local) {
  QueueData q;
  // The default server, not the one the caller named. With several servers configured,
  // checkServerUuid then lets the run pass only if the two are the same.
  q.serverUuid = getDefaultServer();
  q.printerName = local.printerName;
  q.queueId = queueId;
  q.model = local.model;
  q.address = local.address;
  q.lprQueueName = local.lprQueueName;
  q.port = local.port;
  q.followPrint = local.followPrint;
  // No SNMP settings are taken from the local data, so the customary read community and index 1
  // are used.
  q.snmpCommunity = u"public";
  q.snmpIndex = 1;
  return q;
}

DriverData driverDataFromServer(const trans::InstallDriverFiles& files, std::vector<uint8_t> blob) {
  DriverData d;
  d.configUuid = utf8ToWide(files.configUuid);
  d.packageId = files.packageName;
  d.packageFile = files.storedFileName.empty() ? utf8ToWide(files.packageFileName) : files.storedFileName;
  d.installMethod = files.installMethod;
  d.printToolMethod = files.printerToolVariant;
  // The kind travels in a 16-bit field but is a signed byte: below 0 means
  // no configuration.
  d.configKind = static_cast<int8_t>(files.options[0]);
  d.formatMajor = files.options[2];
  d.configBlob = std::move(blob);
  return d;
}

// One installation or update, step by step; each step either goes on or
// gives the ending.
class QueueInstallation {
 public:
  QueueInstallation(CHUXService& service, const std::u16string& queueId, std::u16string& printerName, bool update,
                    const LocalQueueData& local, const std::u16string& server)
      : service_(service),
        settings_(service.settings()),
        queueId_(queueId),
        printerName_(printerName),
        update_(update),
        local_(local),
        server_(server.empty() ? getDefaultServer() : server) {}

  ServicePipeResult run();

 private:
  std::optional<Ending> exchangeWithServer();
  std::optional<Ending> namesArePlain() const;
  std::optional<Ending> checkServerUuid();
  std::optional<Ending> clearConflicts();
  std::optional<Ending> receiveDriver();
  std::optional<Ending> installDriver();
  ServicePipeResult finish(Ending ending);
  bool waitForSpooler();
  void recordQueue();
  void createPort(bool portSettingsChanged);
  void secureAndDescribePrinter();
  bool applyConfiguration();
  std::u16string portAddress() const;

  CHUXService& service_;
  const ServiceSettings& settings_;
  // A copy, since a request made by printer name has no id until the server supplies one.
  std::u16string queueId_;
  // Refers to the caller's string: whatever is assigned here is the name the caller sees after the
  // run, even when a later step fails.
  std::u16string& printerName_;
  const bool update_;
  // Held by reference like the service and its settings, so the object must not outlive the call
  // that created it.
  const LocalQueueData& local_;
  const std::u16string server_;
  std::unique_ptr<trans::CHUXCommClass> comm_;
  bool answered_ = false;  // the server answered the install request
  QueueData queue_;
  DriverData driver_;
  std::u16string portName_;
};

ServicePipeResult QueueInstallation::run() {
  // Returns without finish(), as no connection has been made yet and there is nobody to report to.
  if (!waitForSpooler()) return ServicePipeResult::Failed;
  // An update for a queue that is no longer recorded has nothing to do and counts as success; the
  // server is not contacted.
  if (update_ && !queueExists(queueId_)) return ServicePipeResult::Success;
  for (auto step : {&QueueInstallation::exchangeWithServer, &QueueInstallation::checkServerUuid,
                    &QueueInstallation::clearConflicts, &QueueInstallation::receiveDriver}) {
    if (auto ending = (this->*step)()) return finish(*ending);
  }
  // Must be worked out before installDriver, which on an update overwrites the queue's record with
  // the new settings. With loopback in use the existing port is left alone.
  bool portSettingsChanged = false;
  if (update_ && !settings_.bidiPortLoopback)
    portSettingsChanged = queuePortSettingsChanged(queueId_, queue_.address, queue_.port, queue_.lprQueueName,
                                                   queue_.snmpCommunity, queue_.snmpIndex);
  // A new queue is recorded before its port and driver exist, and installDriver deletes the record
  // if the driver fails. An update writes its record only after the driver is in, so the earlier
  // values last until then.
  if (!update_) recordQueue();
  createPort(portSettingsChanged);
  if (auto ending = installDriver()) return finish(*ending);
  secureAndDescribePrinter();
  // The printer is kept when only its configuration fails; the distinct result tells the caller
  // that it is usable but not configured.
  if (!applyConfiguration()) return finish({ServicePipeResult::DoneConfigNotSet, kStatusConfigNotSet});
  return finish({ServicePipeResult::Success, kStatusInstalled});
}

bool QueueInstallation::waitForSpooler() {
  // The interval can be overridden by a machine setting, the number of tries cannot.
  const DWORD waitMs = machineDword(u"SpoolerWaitIntervalms", kSpoolerWaitMs);
  for (int attempt = 0; attempt < kSpoolerAttempts; ++attempt) {
    if (canOpenPrintServer()) return true;
    if (attempt + 1 < kSpoolerAttempts) Sleep(waitMs);
  }
  const std::string queue = queueId_.empty() ? "Attempted installation of printer queue: " + wideToUtf8(printerName_)
                                             : "Attempted installation of printer queue with id: " + wideToUtf8(queueId_);
  ScopedServiceLock lock(service_.eventLogLock());
  reportServiceEvent(EventSinkLevel::Error,
                     queue + "\nSpooler did not respond after 30 seconds, aborting installation.");
  return false;
}

std::optional<Ending> QueueInstallation::exchangeWithServer() {
  comm_ = std::make_unique<trans::CHUXCommClass>(wideToUtf8(getServerIp(server_)),
                                                 static_cast<uint16_t>(getServerPort(server_)));
  uint8_t answer = 0;
  // The queue is asked for by id if there is one, otherwise by name; the name is left empty
  // whenever an id is sent.
  const bool requested =
      comm_->sendInstallRequest(queueId_.empty() ? printerName_ : u"", wideToUtf8(queueId_), describeClient(service_),
                                answer) == trans::kDone;
  if (!requested) {
    // Only a request that failed to get through falls back on the local data. Once the server has
    // answered, a broken exchange ends the run as ServerUnreachable, even with local data at hand.
    if (local_.empty()) return Ending{ServicePipeResult::ServerUnreachable, kStatusFailed};
    queue_ = queueDataFromLocal(queueId_, local_);
    printerName_ = queue_.printerName;
    return namesArePlain();
  }
  answered_ = true;
  // A refusal ends the exchange, also when the user's stored queue is at
  // hand: the server has closed the connection.
  if (answer == 0) return Ending{ServicePipeResult::NoSuchServerQueue, kStatusFailed};
  // An answer of 1 goes on, 0 was handled above, and every other value counts as a refusal.
  if (answer != 1) return Ending{ServicePipeResult::Unauthorised, kStatusFailed};
  trans::InstallPrinterInfo info;
  if (comm_->getInstallPrinterInfo(info) != trans::kDone)
    return Ending{ServicePipeResult::ServerUnreachable, kStatusFailed};
  queue_ = queueDataFromServer(info);
  printerName_ = queue_.printerName;
  if (auto ending = namesArePlain()) return ending;
  // Assigned only after the check, so a server's id that is not a plain name never reaches the
  // steps that use it as a key.
  queueId_ = queue_.queueId;
  return std::nullopt;
}

// The queue id and the printer name become registry keys and port names.
std::optional<Ending> QueueInstallation::namesArePlain() const {
  if (trans::isPlainName(queue_.queueId) && trans::isPlainName(queue_.printerName)) return std::nullopt;
  return Ending{ServicePipeResult::Failed, kStatusFailed};
}

std::optional<Ending> QueueInstallation::checkServerUuid() {
  if (!hasSeveralServers()) {
    // With a single server there is nothing to tell apart, so the configured id is recorded,
    // whatever the server called itself.
    queue_.serverUuid = server_;
    return std::nullopt;
  }
  if (queue_.serverUuid == server_) return std::nullopt;
  service_.writeEventLog(
      "Queue installation failed due to incorrectly configured client.\nDisallowing queue installation since the "
      "serverUUID in client registry does not match what the server sent during the queue installation.\nServer "
      "reported itself as having serverUUID: " +
          wideToUtf8(queue_.serverUuid) + ".\nServerUUID configured in client registry: " + wideToUtf8(server_),
      kLogError);
  return Ending{ServicePipeResult::ServerUuidMismatch, kStatusFailed};
}

std::optional<Ending> QueueInstallation::clearConflicts() {
  if (update_) {
    // The queue keeps its printer, whatever the server calls it now.
    const std::u16string current = getQueuePrinterName(queueId_);
    if (!current.empty()) printerName_ = queue_.printerName = current;
    return std::nullopt;
  }
  if (queueExists(queueId_)) {
    if (canOpenPrinter(getQueuePrinterName(queueId_)))
      return Ending{ServicePipeResult::AlreadyInstalled, kStatusAlreadyInstalled};
    // The record is left over from a printer that no longer opens; it is cleared so that the
    // installation starts afresh.
    removeQueue(queueId_);
  }
  if (canOpenPrinter(queue_.printerName)) {
    const std::u16string owner = getQueueUuidForPrinter(queue_.printerName);
    // A printer holding the wanted name gives way only if it belongs to a queue and that queue can
    // be removed. A printer with no queue is left untouched and ends the run.
    if (owner.empty() || !removeQueue(owner)) return Ending{ServicePipeResult::NameExists, kStatusNameExists};
  }
  // Runs even when no printer of that name opened, so the name is also cleared of a queue whose
  // printer is gone.
  removeQueueOfPrinter(queue_.printerName);
  return std::nullopt;
}

std::optional<Ending> QueueInstallation::receiveDriver() {
  std::string installedPackage;
  findDriverPackageForModel(queue_.model, installedPackage);
  if (answered_) {
    // The server expects this report before it sends the driver files, so the call stays even when
    // a matching driver is present.
    if (comm_->sendDriverStatus(service_.isModelInNtprintInf(queue_.model) ? 1 : 0,
                                isPrinterDriverInstalled(queue_.model) ? 1 : 0, installedPackage) != trans::kDone)
      return Ending{ServicePipeResult::ServerUnreachable, kStatusFailed};
    trans::InstallDriverFiles files;
    std::vector<uint8_t> blob;
    if (comm_->getInstallDriverFiles(settings_.driverDirectory, files, &blob) != trans::kDone)
      return Ending{ServicePipeResult::ServerUnreachable, kStatusFailed};
    driver_ = driverDataFromServer(files, std::move(blob));
  }
  if (driver_.installMethod == kInstallMethodClientTooOld) return Ending{ServicePipeResult::ClientTooOld, kStatusFailed};
  // Also checked without a server, where the default format 0 passes.
  if (driver_.formatMajor > kNewestDriverFormat) {
    service_.writeEventLog(
        "Server sent driver with too new major version when installing queue (unexpected server behaviour)",
        kLogError);
    return Ending{ServicePipeResult::ClientTooOld, kStatusFailed};
  }
  return std::nullopt;
}

void QueueInstallation::recordQueue() {
  ScopedServiceLock lock(service_.queueRegistryLock());
  // The false marks a queue that is not a hooked local printer; hooking a printer records true
  // here. The configuration id is known by now because receiveDriver has run.
  writeQueue(queueId_, queue_.printerName, queue_.address, queue_.port, queue_.lprQueueName, queue_.snmpCommunity,
             queue_.snmpIndex, queue_.serverUuid, driver_.configUuid, queue_.model, false, queue_.followPrint);
}

std::u16string QueueInstallation::portAddress() const {
  return queue_.address.empty() || settings_.bidiPortLoopback ? kLoopbackAddress : queue_.address;
}

void QueueInstallation::createPort(bool portSettingsChanged) {
  if (update_) {
    portName_ = getPrinterPortName(queue_.printerName);
    // An update keeps the printer's port and at most changes its settings. If the printer reports
    // no port, the code goes on to create one as for a new queue.
    if (!portName_.empty()) {
      if (portSettingsChanged)
        reconfigureStandardTcpPort(portName_, portAddress(), queue_.port, queue_.lprQueueName, queue_.snmpCommunity,
                                   queue_.snmpIndex);
      return;
    }
  }
  // Queues with and without an address have separate switches: bidiPort governs the first,
  // bidiPortOnFollowPrint the second.
  const bool standardTcp = (settings_.bidiPort && !queue_.address.empty()) ||
                           (queue_.address.empty() && settings_.bidiPortOnFollowPrint);
  if (standardTcp && createStandardTcpPort(queue_.printerName, portName_, portAddress(), queue_.port,
                                           queue_.lprQueueName, queue_.snmpCommunity, queue_.snmpIndex))
    return;
  // Reached when a standard TCP port is not wanted, and also when creating one failed.
  createOwnMonitorPort(portName_, wideToUtf8(queueId_), portAddress());
}

std::optional<Ending> QueueInstallation::installDriver() {
  QueueDriver driver;
  driver.installMethod = driver_.installMethod;
  driver.printToolMethod = driver_.printToolMethod;
  driver.update = update_;
  driver.printerName = queue_.printerName;
  driver.model = queue_.model;
  driver.portName = portName_;
  driver.packageId = driver_.packageId;
  driver.packageFile = driver_.packageFile;
  const DriverOutcome outcome = installQueueDriver(service_, driver);
  if (outcome == DriverOutcome::Installed) {
    if (update_) recordQueue();
    return std::nullopt;
  }
  // A failed new installation always loses its record. A failed update keeps it, unless the server
  // has no driver for this system, in which case the queue is dropped as well.
  if (outcome == DriverOutcome::NoDriverForOs || !update_) {
    ScopedServiceLock lock(service_.queueRegistryLock());
    deleteQueue(queueId_);
  }
  if (outcome == DriverOutcome::NoDriverForOs) return Ending{ServicePipeResult::NoDriverForOs, kStatusFailed};
  return Ending{ServicePipeResult::Failed, kStatusFailed};
}

void QueueInstallation::secureAndDescribePrinter() {
  const std::u16string& printer = queue_.printerName;
  setPrinterDacl(printer, installedQueueDacl(service_.getOsMajorVersion(), service_.getOsMinorVersion()));
  setPrinterLocationAndComment(printer, queue_.location, queue_.comment);
  if (!settings_.bidiPort || settings_.bidiPortLoopback)
    modifyPrinterAttributes(printer, 0, PRINTER_ATTRIBUTE_ENABLE_BIDI);
  // What follows is set once, at installation; an update leaves these attributes and the access
  // time as they are.
  if (update_) return;
  modifyPrinterAttributes(printer, PRINTER_ATTRIBUTE_QUEUED, PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS);
  ScopedServiceLock lock(service_.queueRegistryLock());
  touchQueueLastAccessed(queueId_);
}

bool QueueInstallation::applyConfiguration() {
  if (driver_.configBlob.empty()) return true;
  QueueConfiguration configuration;
  configuration.printerName = queue_.printerName;
  configuration.model = queue_.model;
  configuration.address = queue_.address;
  configuration.configUuid = driver_.configUuid;
  configuration.kind = driver_.configKind;
  // Moves the blob out of driver_, so this step can run only once per object.
  configuration.blob = PrinterConfigBlob(std::move(driver_.configBlob));
  const bool preferencesOnly = decideConfigPreferencesOnly(configuration, settings_.bidiPortLoopback);
  return applyQueueConfiguration(configuration, preferencesOnly, getInstallDir(), logServiceError);
}

ServicePipeResult QueueInstallation::finish(Ending ending) {
  const ServicePipeResult r = ending.result;
  // These four results are returned to the caller without a closing report.
  const bool reported = r != ServicePipeResult::ServerUnreachable && r != ServicePipeResult::Unauthorised &&
                        r != ServicePipeResult::NoDriverForOs && r != ServicePipeResult::NoSuchServerQueue;
  // answered_ also guarantees that comm_ exists. A failed report does not change the result, since
  // the work on this machine is already done.
  if (answered_ && reported) comm_->sendInstallDone(wideToUtf8(queue_.installId), ending.status);
  comm_.reset();
  return r;
}

}  // namespace

bool LocalQueueData::isComplete(const std::u16string& queueId) const {
  if (queueId.empty() || printerName.empty() || model.empty()) return false;
  // A follow-print queue needs no address. Any other needs both address and port: an address with
  // port 0 is incomplete.
  return followPrint == 1 || (!address.empty() && port != 0);
}

ServicePipeResult installOrUpdatePrinter(CHUXService& service, const std::u16string& queueId,
                                         std::u16string& printerName, bool update, const LocalQueueData& local,
                                         const std::u16string& server) {
  return QueueInstallation(service, queueId, printerName, update, local, server).run();
}

std::u16string installedQueueDacl(DWORD majorVersion, DWORD minorVersion) {
  // Windows 8 is version 6.2, so 6.1 gets the base entries alone, while 6.2, 6.3 and 10.0 get the
  // application package entries too.
  const bool windows8OrLater = majorVersion >= 10 || (majorVersion == 6 && minorVersion >= 2);
  return std::u16string(kInstalledDacl) + (windows8OrLater ? kAppContainerEntries : u"");
}

}  // namespace client
