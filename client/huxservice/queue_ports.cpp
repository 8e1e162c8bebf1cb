/*
 * Makes ports for queue printers and moves a printer's owner, access list and attributes between
 * their saved state and a locked-down one. A Standard TCP/IP port is tried under several names,
 * while a port of the own monitor is first added through the spooler and then given its values in
 * the registry. Locking down reads each right before changing it and stores the set under the
 * queue id. Restoring finds the printer by that same id and falls back separately for each right
 * that is missing or refused.
 */
#include "client/huxservice/queue_ports.h"

#include <aclapi.h>
#include <winspool.h>

#include "client/huxservice/printer_objects.h"
#include "client/huxservice/standard_tcp_port.h"
#include "common/cabinet.h"
#include "common/config_keys.h"
#include "common/config_store.h"
#include "common/product.h"
#include "common/printer_helpers.h"
#include "common/queue_lists.h"
#include "common/queue_records.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "common/trans/plain_name.h"

namespace {

// Attempt 0 is the printer name itself, so a printer "Office" gets "Office", then "Office_1" up to
// "Office_99", 100 names in all.
constexpr int kPortNameAttempts = 100;
constexpr DWORD kQueued = PRINTER_ATTRIBUTE_QUEUED, kDirect = PRINTER_ATTRIBUTE_DIRECT,
                kKeepPrintedJobs = PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS;

// In this SDDL text the local system (SY) may administer the printer and, through the inherit-only
// entry, its jobs; everyone (WD) may only print and read the security data. No entry names
// administrators, so restoring must replace the list.
constexpr char16_t kOlderDacl[] = u"D:(A;OIIO;RPWPSDRCWDWO;;;SY)(A;;LCSWSDRCWDWO;;;SY)(A;;SWRC;;;WD)";
constexpr char16_t kAppContainerEntries[] = u"(A;OIIO;GA;;;AC)(A;;SWRC;;;AC)(A;CIIO;GX;;;AC)";

std::u16string candidatePortName(const std::u16string& printerName, int attempt) {
  return attempt == 0 ? printerName : printerName + u"_" + utf8ToWide(std::to_string(attempt));
}

using AddPortExFunction = BOOL (*)(LPWSTR, DWORD, LPBYTE, LPWSTR);

// Bound at run time, as the product's monitor may be installed after the
// service started.
bool addPortToOwnMonitor(const std::u16string& portName) {
  HMODULE winspool = LoadLibraryW(u"winspool.drv");
  if (!winspool) return false;
  auto addPortEx = reinterpret_cast<AddPortExFunction>(GetProcAddress(winspool, "AddPortExW"));
  std::u16string name = portName, monitor = product::kProductName;  // the monitor carries the product name
  PORT_INFO_1W info{name.data()};
  const bool added = addPortEx && addPortEx(nullptr, 1, reinterpret_cast<LPBYTE>(&info), monitor.data()) == TRUE;
  // FreeLibrary can overwrite the thread's last error, so the error is taken before it and set
  // again after it; callers of addOwnMonitorPort read it from there.
  const DWORD error = GetLastError();
  FreeLibrary(winspool);
  SetLastError(error);
  return added;
}

void writeOwnMonitorPortValues(const std::u16string& portName, const std::u16string& address) {
  const std::u16string key = std::u16string(config_keys::kPortMonitor) + u"\\Ports\\" + portName;
  regSetString(HKEY_LOCAL_MACHINE, key, u"IPAddress", address.empty() ? u"127.0.0.1" : address);
  regSetDword(HKEY_LOCAL_MACHINE, key, u"SNMP Enabled", 0);
  regSetDword(HKEY_LOCAL_MACHINE, key, u"Version", 1);
  regSetString(HKEY_LOCAL_MACHINE, key, u"SNMP Community", u"public");
  regSetString(HKEY_LOCAL_MACHINE, key, u"HostName", u"");
}

// Empty texts and attributes of 0 stand for "nothing saved"; the restore functions test for these
// before using a value.
struct SavedRights {
  std::u16string account, domain, dacl;
  DWORD attributes = 0;
};

bool restoreDacl(const std::u16string& printerName, const SavedRights& saved) {
  if (!saved.dacl.empty() && setPrinterDacl(printerName, saved.dacl)) return true;
  grantLocalPrinterRights(printerName);
  return false;
}

bool restoreOwner(const std::u16string& printerName, const SavedRights& saved) {
  if (!saved.account.empty() && !saved.domain.empty() &&
      setPrinterOwner(printerName, SE_PRINTER, saved.account, saved.domain))
    return true;
  setPrinterOwner(printerName, SE_PRINTER, u"Administrators", u"BUILTIN");
  return false;
}

// The return value tells whether the saved value went back, not whether the printer was changed:
// the fallback that clears the queued attribute also ends in false.
bool restoreAttributes(const std::u16string& printerName, const SavedRights& saved) {
  if (saved.attributes != 0 && setPrinterAttributes(printerName, saved.attributes)) return true;
  modifyPrinterAttributes(printerName, 0, kQueued);
  return false;
}

}  // namespace

bool createStandardTcpPort(const std::u16string& printerName, std::u16string& portName,
                           const std::u16string& address, DWORD portNumber, const std::u16string& lprQueueName,
                           const std::u16string& snmpCommunity, DWORD snmpIndex) {
  for (int attempt = 0; attempt < kPortNameAttempts; ++attempt) {
    const std::u16string name = candidatePortName(printerName, attempt);
    // Preset to a value other than ERROR_ALREADY_EXISTS, so that a failure which leaves the status
    // unset is not taken for an existing port.
    DWORD status = ERROR_INVALID_FUNCTION;
    // An existing port is reconfigured only when no printer is on it, as new settings would
    // redirect that printer's jobs. If "Office" exists with one printer on it, the loop goes on to
    // "Office_1"; other failures move on to the next name too.
    if (addStandardTcpPort(name, address, portNumber, lprQueueName, snmpCommunity, snmpIndex, &status) == 1 ||
        (status == ERROR_ALREADY_EXISTS && countPrintersOnPort(name) == 0 &&
         configStandardTcpPort(name, address, portNumber, lprQueueName, snmpCommunity, snmpIndex, &status) == 1)) {
      portName = name;
      return true;
    }
  }
  return false;
}

bool addOwnMonitorPort(const std::u16string& portName, const std::u16string& address) {
  if (!addPortToOwnMonitor(portName)) return false;
  writeOwnMonitorPortValues(portName, address);
  return true;
}

void createOwnMonitorPort(std::u16string& portName, const std::string& queueId, const std::u16string& address) {
  portName = utf8ToWide(queueId);
  // The queue id becomes a registry key under the monitor's Ports key.
  if (!trans::isPlainName(portName) || !addOwnMonitorPort(portName, address)) portName = product::kSharedPortName;
}

void createQueueNamedPorts() {
  std::vector<std::u16string> queues;
  listInstalledQueuesMachine(queues);
  for (const auto& queueUuid : queues) {
    if (isLocalPrinterQueue(queueUuid) || !trans::isPlainName(queueUuid)) continue;
    const std::u16string printerName = getQueuePrinterName(queueUuid);
    // The printer is opened first, so that a queue whose printer is gone leaves no unused port
    // behind.
    if (!canOpenPrinter(printerName) || !addPortToOwnMonitor(queueUuid)) continue;
    if (!setPrinterPort(printerName, queueUuid)) {
      std::u16string port = queueUuid;
      DeletePortW(nullptr, nullptr, port.data());
    }
  }
}

bool unpackDriverPackage(const std::u16string& driverDirectory, const std::u16string& packageId,
                         std::u16string& packageFolder) {
  std::u16string archive;
  // The package id becomes a folder name below, so it is tested before any path is built from it.
  if (!trans::isPlainName(packageId) || !getDriverPackageFileName(packageId, archive)) return false;
  packageFolder = driverDirectory;
  if (packageFolder.empty() || packageFolder.back() != u'\\') packageFolder += u'\\';
  packageFolder += packageId + u"\\";
  // A folder left from an earlier unpacking is accepted and extracted into again. CreateDirectoryW
  // makes only the last level, so the driver directory must exist.
  if (!CreateDirectoryW(packageFolder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  return extractCabinet(wideToUtf8(archive), wideToUtf8(packageFolder));
}

std::u16string lockedDownPrinterDacl(DWORD majorVersion, DWORD minorVersion) {
  // Windows 8 is version 6.2: 6.1 gets the older list alone, while 6.2, 6.3 and 10.0 also get the
  // app container entries.
  const bool windows8OrLater = majorVersion >= 10 || (majorVersion == 6 && minorVersion >= 2);
  return std::u16string(kOlderDacl) + (windows8OrLater ? kAppContainerEntries : u"");
}

void securePrinter(const std::u16string& printerName, const std::u16string& queueId, client::ServiceLock& queueRegistryLock,
                   DWORD majorVersion, DWORD minorVersion) {
  SavedRights rights;
  // Each right is read before the step that replaces it; moving a set above its read would save
  // the locked-down value as the original. For the same reason this must not run again on a
  // printer that is already locked down.
  getPrinterOwner(rights.account, rights.domain, printerName, SE_PRINTER);
  setPrinterOwner(printerName, SE_PRINTER, u"SYSTEM", u"NT AUTHORITY");
  getPrinterDaclString(printerName, rights.dacl);
  getPrinterAttributes(printerName, rights.attributes);
  {
    client::ScopedServiceLock guard(queueRegistryLock);
    writeQueueRestoreData(queueId, rights.account, rights.domain, rights.dacl, rights.attributes);
  }
  setPrinterDacl(printerName, lockedDownPrinterDacl(majorVersion, minorVersion));
  modifyPrinterAttributes(printerName, kQueued, 0);
  modifyPrinterAttributes(printerName, 0, kDirect);
  modifyPrinterAttributes(printerName, 0, kKeepPrintedJobs);
}

bool restorePrinterRights(const std::u16string& queueId) {
  const std::u16string printerName = getQueuePrinterName(queueId);
  SavedRights saved;
  readQueueRestoreData(queueId, saved.account, saved.domain, saved.dacl, saved.attributes);
  // The three results are stored first because && stops at the first false: called inside the
  // return, a failed access list would leave the owner and attributes unrestored.
  const bool dacl = restoreDacl(printerName, saved);
  const bool owner = restoreOwner(printerName, saved);
  const bool attributes = restoreAttributes(printerName, saved);
  return dacl && owner && attributes;
}
