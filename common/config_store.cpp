/*
 * Turns names of servers, models, packages, queues and printers into registry reads and writes.
 * Key paths come from config_keys as optionals, and small helpers turn a refused path into an
 * empty result or a failed write. Queue lookups chain: a queue leads to its server, and the server
 * to its address, port and configuration. Printer lookups try the tag in the spooler key first and
 * scan the queue records when it is empty, which may write the tag. Apart from the several-servers
 * flag, values are read from the registry again on each call, so two calls may see different
 * states.
 */
#include "common/config_store.h"

#include <atomic>
#include <stdexcept>

#include "common/config_keys.h"
#include "common/queue_records.h"
#include "common/registry_helpers.h"
#include "common/registry_subkeys.h"
#include "common/string_helpers.h"

using config_keys::kRoot;

namespace {

// Set once at service start, before any other thread runs, and read after.
std::atomic<bool> severalServers{false};

const std::u16string kNoIdentity = u"NONE";
const std::u16string kUseDefaultSpoolDirectory = u"UseDefaultSpoolDirectory";

std::u16string machineString(const std::u16string& name) { return regGetString(HKEY_LOCAL_MACHINE, kRoot, name); }
DWORD machineDword(const std::u16string& name) { return regGetDword(HKEY_LOCAL_MACHINE, kRoot, name); }
bool machineSwitch(const std::u16string& name) { return machineDword(name) != 0; }
std::u16string userString(const std::u16string& name) { return regGetString(HKEY_CURRENT_USER, kRoot, name); }
bool setUserString(const std::u16string& name, const std::u16string& value) {
  return regSetString(HKEY_CURRENT_USER, kRoot, name, value);
}

// Values of a key whose path may have been refused: a refused path reads as
// a missing key.
std::u16string stringAt(const std::optional<std::u16string>& key, const std::u16string& name) {
  return key ? regGetString(HKEY_LOCAL_MACHINE, *key, name) : std::u16string();
}
DWORD dwordAt(const std::optional<std::u16string>& key, const std::u16string& name) {
  return key ? regGetDword(HKEY_LOCAL_MACHINE, *key, name) : 0;
}

// Creates root\key (the root key must already exist, as the installer makes
// it) and writes one text value into it.
bool createAndSetString(const std::optional<std::u16string>& key, const std::u16string& name,
                        const std::u16string& value) {
  if (!key) return false;
  ScopedKey handle;
  // Creating a registry key also creates its missing parents, so without this test a write on a
  // machine that lacks the root key would build a partial tree.
  if (regOpenKey(HKEY_LOCAL_MACHINE, kRoot, 0, KEY_ALL_ACCESS, handle.receive()) != ERROR_SUCCESS) return false;
  if (regCreateKey(HKEY_LOCAL_MACHINE, *key, KEY_ALL_ACCESS, handle.receive()) != ERROR_SUCCESS) return false;
  return regSetString(HKEY_LOCAL_MACHINE, *key, name, value);
}

// A refused path stops here, before anything is deleted. As an empty name is refused too, a call
// can't fall back to the parent key and remove all models or packages.
bool deleteTreeAt(const std::optional<std::u16string>& key) { return key && regDeleteTree(HKEY_LOCAL_MACHINE, *key); }

// The first machine queue whose printer name is exactly printerName.
std::u16string firstQueueNamed(const std::u16string& printerName) {
  std::u16string found;
  // An empty name has to stop here: a queue record without "currentLocalName" reads as empty text
  // and would otherwise match it.
  if (!config_keys::isPlainKeyName(printerName)) return found;
  forEachSubkey(HKEY_LOCAL_MACHINE, config_keys::kQueues, [&](const std::u16string& queueUuid) {
    // Returning true moves on to the next queue, false ends the walk. If two queues carry the same
    // name, the one enumerated first wins.
    if (stringAt(config_keys::machineQueueKey(queueUuid), u"currentLocalName") != printerName) return true;
    found = queueUuid;
    return false;
  });
  return found;
}

}  // namespace

std::u16string getDefaultServer() { return machineString(u"DefaultServer"); }
std::u16string getInstallDir() { return machineString(u"InstallDir"); }
std::u16string getLocaleNameSetting() { return machineString(u"LocaleName"); }
uint16_t getClientMode() { return static_cast<uint16_t>(machineDword(u"ClientMode")); }
uint16_t getServerPrintTimeout() { return static_cast<uint16_t>(machineDword(u"ServerPrintTimeout")); }
DWORD getTrayIconMode() { return machineDword(u"TrayIconMode"); }
bool getShowTrayMenuLogout() { return machineSwitch(u"ShowTrayMenuLogout"); }
bool getShowTrayMenuSelfService() { return machineSwitch(u"ShowTrayMenuSelfService"); }
bool getShowTrayMenuStartSearchTool() { return machineSwitch(u"ShowTrayMenuStartVelmoraSearch"); }
bool getShowTrayMenuClientBilling() { return machineSwitch(u"ShowTrayMenuClientBilling"); }
bool getClientBillingBrowse() { return machineSwitch(u"ClientBillingBrowse"); }
std::u16string getClientBillingDefaultTime() { return machineString(u"ClientBillingDefaultTime"); }
bool getBackupPrinters() { return machineSwitch(u"BackupPrinters"); }
bool getReInstallPrinters() { return machineSwitch(u"ReInstallPrinters"); }
DWORD getFollowPrintListMaxSize() { return machineDword(u"FollowPrintListMaxSize"); }
DWORD getFollowPrintListMaxDays() { return machineDword(u"FollowPrintListMaxDays"); }
bool isServiceConfigured() { return machineDword(u"ServiceConfigured") == 2; }
bool setServiceConfigured() { return regSetDword(HKEY_LOCAL_MACHINE, kRoot, u"ServiceConfigured", 2); }
std::u16string getMigrationDefaultPrinterUuid() { return machineString(u"MigrationDefaultPrinterUUID"); }
bool setMigrationDefaultPrinterUuid(const std::u16string& queueUuid) {
  return regSetString(HKEY_LOCAL_MACHINE, kRoot, u"MigrationDefaultPrinterUUID", queueUuid);
}

std::u16string getClientUniqueId() {
  const std::u16string holder = machineString(u"clientUniqueId");
  // The value is a pointer, not the identity: if "clientUniqueId" holds "X", the result is the
  // root value named "X". "NONE" is compared with its letter case, and a named value that is
  // missing gives empty text.
  if (holder.empty() || holder == kNoIdentity) return {};
  return machineString(holder);
}

std::u16string getPlainTextAuthDomain() {
  std::u16string domain = userString(u"PlainTextAuthDomain");
  return domain.empty() ? machineString(u"PlainTextAuthDomain") : domain;
}

std::u16string getMachineGuid() { return regGetString(HKEY_LOCAL_MACHINE, config_keys::kCryptography, u"MachineGuid"); }

bool setActiveServer(const std::u16string& server) { return setUserString(u"ActiveServer", server); }

std::u16string getActiveServer() {
  std::u16string server = userString(u"ActiveServer");
  // The stored choice is checked at each read, so a server removed after the user picked it gives
  // way to the default without the user's value being changed.
  return !server.empty() && serverExists(server) ? server : getDefaultServer();
}

std::u16string getMigratedDefaultPrinterUuid() { return userString(u"MigratedDefaultPrinterUUID"); }
bool setMigratedDefaultPrinterUuid(const std::u16string& queueUuid) {
  return setUserString(u"MigratedDefaultPrinterUUID", queueUuid);
}
std::u16string getBackupDefaultPrinterName() { return userString(u"BackupDefaultPrinterName"); }
bool setBackupDefaultPrinterName(const std::u16string& printerName) {
  return setUserString(u"BackupDefaultPrinterName", printerName);
}

bool setUserDefaultPrinter(const std::u16string& text, bool isUuid) {
  const std::u16string cleared = isUuid ? u"DefaultPrinterName" : u"DefaultPrinterUUID";
  const std::u16string chosen = isUuid ? u"DefaultPrinterUUID" : u"DefaultPrinterName";
  // getUserDefaultPrinter looks at the name first, so a name left behind would hide a newly set
  // UUID. This write's result is dropped; if it fails, the old name still wins.
  setUserString(cleared, u"");
  return setUserString(chosen, text);
}

std::u16string getUserDefaultPrinter(bool& isUuid) {
  std::u16string name = userString(u"DefaultPrinterName");
  // isUuid is also true when neither value is set; the text is then empty, so callers must test
  // the text and not the flag.
  isUuid = name.empty();
  return isUuid ? userString(u"DefaultPrinterUUID") : name;
}

void listServers(std::vector<std::u16string>& names) {
  appendSubkeyNames(HKEY_LOCAL_MACHINE, config_keys::kServers, names);
}

void flagMultipleServers() {
  std::vector<std::u16string> names;
  listServers(names);
  // Keys are counted whether or not they hold an "ip". The flag is only ever raised, so it stays
  // set until the process ends even if servers are removed later.
  if (names.size() > 1) severalServers = true;
}

bool hasSeveralServers() { return severalServers; }

std::u16string getServerIp(const std::u16string& server) { return stringAt(config_keys::serverKey(server), u"ip"); }
DWORD getServerPort(const std::u16string& server) { return dwordAt(config_keys::serverKey(server), u"port"); }
std::u16string getServerName(const std::u16string& server) { return stringAt(config_keys::serverKey(server), u"name"); }
// A server key without an "ip" counts as absent here, though listServers still lists it.
bool serverExists(const std::u16string& server) { return !getServerIp(server).empty(); }

std::u16string getServerForQueue(const std::u16string& queueUuid) {
  std::u16string server = getQueueServerUuid(queueUuid);
  if (!server.empty() && serverExists(server)) return server;
  // With several servers a queue whose server is gone is not handed to the
  // default one: it might belong to another site.
  return hasSeveralServers() ? server : getDefaultServer();
}

std::u16string getQueueServerUuid(const std::u16string& queueUuid) {
  return stringAt(config_keys::machineQueueKey(queueUuid), u"ServerUUID");
}

bool setQueueServerUuid(const std::u16string& queueUuid, const std::u16string& serverUuid) {
  auto key = config_keys::machineQueueKey(queueUuid);
  return key && regSetString(HKEY_LOCAL_MACHINE, *key, u"ServerUUID", serverUuid);
}

std::u16string getQueueServerIp(const std::u16string& queueUuid) { return getServerIp(getServerForQueue(queueUuid)); }
uint16_t getQueueServerPort(const std::u16string& queueUuid) {
  // Keeps the low 16 bits: a stored 74636 becomes 9100 (74636 - 65536).
  return static_cast<uint16_t>(getServerPort(getServerForQueue(queueUuid)));
}
std::u16string getQueueServerConfigUuid(const std::u16string& queueUuid) {
  return stringAt(config_keys::serverKey(getServerForQueue(queueUuid)), u"ConfigUUID");
}

void listInstalledModels(std::vector<std::u16string>& models) {
  appendSubkeyNames(HKEY_LOCAL_MACHINE, config_keys::kInstalledModels, models);
}

std::u16string getInstalledModelDriverPackage(const std::u16string& model) {
  return stringAt(config_keys::installedModelKey(model), u"DriverPackage");
}

bool findDriverPackageForModel(const std::u16string& model, std::string& package) {
  std::u16string found;
  // Kept apart from the text, since a model can be present with an empty "DriverPackage"; that
  // counts as found and gives an empty package.
  bool matched = false;
  forEachSubkey(HKEY_LOCAL_MACHINE, config_keys::kInstalledModels, [&](const std::u16string& name) {
    if (compareNoCase(name.c_str(), model.c_str()) != 0) return true;
    // Reads through the name as enumerated, not as the caller spelled it.
    found = stringAt(config_keys::installedModelKey(name), u"DriverPackage");
    matched = true;
    return false;
  });
  if (!matched) return false;
  // The conversion throws on text that isn't valid UTF-16, such as a lone surrogate. The caller's
  // package is assigned only after it succeeds, so it keeps its old content when false is
  // returned.
  try {
    package = wideToUtf8(found);
  } catch (const std::range_error&) {
    return false;  // a package name that is not valid text names no package
  }
  return true;
}

std::u16string getQueueDriverPackage(const std::u16string& queueUuid) {
  // A queue without a recorded model gives an empty model name, which is refused as a key and ends
  // as an empty package.
  return getInstalledModelDriverPackage(getQueueModel(queueUuid));
}

bool setInstalledModelDriverPackage(const std::u16string& model, const std::u16string& package) {
  return createAndSetString(config_keys::installedModelKey(model), u"DriverPackage", package);
}

bool deleteInstalledModelKey(const std::u16string& model) {
  return deleteTreeAt(config_keys::installedModelKey(model));
}

void listDriverPackages(std::vector<std::u16string>& packages) {
  appendSubkeyNames(HKEY_LOCAL_MACHINE, config_keys::kDriverPackages, packages);
}

bool getDriverPackageFileName(const std::u16string& package, std::u16string& fileName) {
  // fileName is overwritten in any case, so after a false result it is empty and the caller's
  // earlier text is gone.
  fileName = stringAt(config_keys::driverPackageKey(package), u"FileName");
  return !fileName.empty();
}

bool setDriverPackageFileName(const std::u16string& package, const std::u16string& fileName) {
  return createAndSetString(config_keys::driverPackageKey(package), u"FileName", fileName);
}

bool deleteDriverPackageKey(const std::u16string& package) {
  return deleteTreeAt(config_keys::driverPackageKey(package));
}

std::u16string getQueueUuidForPrinter(const std::u16string& printerName) {
  std::u16string tag = stringAt(config_keys::printerKey(printerName), config_keys::kPrinterTagValue);
  // A tag is returned as it stands, without checking that a queue record with that UUID exists.
  // Only an untagged printer costs a scan of the queues.
  return tag.empty() ? findQueueByPrinterName(printerName) : tag;
}

std::u16string findQueueByPrinterName(const std::u16string& printerName) {
  auto printer = config_keys::printerKey(printerName);
  if (!printer) return {};
  std::u16string queueUuid = firstQueueNamed(printerName);
  // Repairs the tag of a printer that lost it.
  if (!queueUuid.empty()) regSetString(HKEY_LOCAL_MACHINE, *printer, config_keys::kPrinterTagValue, queueUuid);
  // The result doesn't depend on the tag being written: a caller without write access still gets
  // the queue, and the next call scans again.
  return queueUuid;
}

// Looks like a plain query but may write: an untagged printer that matches a queue gets its tag
// here.
bool isQueuePrinter(const std::u16string& printerName) { return !getQueueUuidForPrinter(printerName).empty(); }

std::u16string findPrinterForQueue(const std::u16string& queueUuid) {
  std::u16string found;
  // An empty UUID must not reach the loop, because printers that belong to no queue also yield
  // empty text and the first of them would be returned.
  if (!config_keys::isPlainKeyName(queueUuid)) return found;
  forEachSubkey(HKEY_LOCAL_MACHINE, config_keys::kPrinters, [&](const std::u16string& printerName) {
    // Each untagged printer visited triggers its own scan of the queues and may be tagged, even if
    // it isn't the one sought. The UUIDs are compared with their letter case.
    if (getQueueUuidForPrinter(printerName) != queueUuid) return true;
    found = printerName;
    return false;
  });
  return found;
}

std::u16string getQueuePrinterName(const std::u16string& queueUuid) {
  std::u16string name = getQueueCurrentLocalNameIn(HKEY_LOCAL_MACHINE, queueUuid);
  // The recorded name is returned without checking that the spooler has such a printer; the costly
  // walk over the printers runs only when no name is recorded.
  return name.empty() ? findPrinterForQueue(queueUuid) : name;
}

void removeQueueOfPrinter(const std::u16string& printerName) {
  // Goes by the recorded name alone and ignores the printer's tag. Unlike findQueueByPrinterName
  // it writes no tag, which would point to a queue about to be deleted. One call handles at most
  // one queue.
  std::u16string queueUuid = firstQueueNamed(printerName);
  if (!queueUuid.empty()) deleteQueue(queueUuid);
}

std::u16string getSpoolDirectory() { return readSpoolDirectoryFrom(config_keys::kPortMonitor); }

std::u16string readSpoolDirectoryFrom(const std::u16string& keyPath) {
  std::u16string folder = regGetString(HKEY_LOCAL_MACHINE, keyPath, u"SpoolPath");
  // An empty or missing "SpoolPath" is returned as empty text; only the exact marker leads to the
  // spooler's own folder.
  if (folder != kUseDefaultSpoolDirectory) return folder;
  return regGetString(HKEY_LOCAL_MACHINE, config_keys::kPrinters, u"DefaultSpoolDirectory");
}
