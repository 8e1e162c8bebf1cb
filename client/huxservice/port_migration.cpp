/*
 * Moves print queues from one kind of printer port to another. The CPrinterMigrator constructor
 * lists the local printers and ports once and keeps an entry in ports_ for each queue printer
 * matched with its port; Migrate then walks that list and asks the ports that fit the source to
 * migrate. In migrateSteps the new port is created, the printer is set to it and only then is the
 * old port deleted, so a failure before that leaves the printer on its old port. Each port object
 * gathers its own log text, which Migrate reports with the outcome.
 */
#include "client/huxservice/port_migration.h"

#include <winspool.h>

#include <regex>
#include <thread>

#include "client/huxservice/printer_objects.h"
#include "client/huxservice/queue_ports.h"
#include "client/huxservice/standard_tcp_port.h"
#include "common/config_store.h"
#include "common/opened_printer.h"
#include "common/event_log.h"
#include "common/printer_helpers.h"
#include "common/product.h"
#include "common/queue_records.h"
#include "common/string_helpers.h"
#include "common/windows_error.h"

namespace client {
namespace {

constexpr int kPortNameAttempts = 100;
constexpr char kReportFile[] = "CPrinterMigrator";

// The product name may stand anywhere in the monitor name and is looked for first. The result 0
// means neither kind, a value createTargetPort refuses as a target.
int detectMonitorKind(const std::u16string& monitorName) {
  if (monitorName.find(product::kProductName) != std::u16string::npos) return kMonitorOwn;
  if (isStandardTcpMonitorName(monitorName)) return kMonitorStandardTcp;
  return 0;
}

bool startsWith(const std::u16string& text, const std::u16string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The level-2 records of a spooler list; `sizeKnown` false when the size
// query did not answer with a size, empty when the second call failed.
template <typename Enumerate>
std::vector<BYTE> enumerateLevel2(Enumerate enumerate, DWORD& count, bool& sizeKnown) {
  DWORD needed = 0;
  count = 0;
  // The query without a buffer is expected to fail and give the size; if it succeeds because there
  // is nothing to list, sizeKnown is false.
  sizeKnown = !enumerate(nullptr, 0, &needed, &count) && GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed;
  if (!sizeKnown) return {};
  std::vector<BYTE> buffer(needed);
  if (!enumerate(buffer.data(), needed, &needed, &count) || GetLastError() != ERROR_SUCCESS) {
    count = 0;
    return {};
  }
  // The records hold pointers to strings in this same buffer. Returning the vector keeps its block
  // where it is, so they stay valid as long as the caller holds it.
  return buffer;
}

}  // namespace

std::string portTypeName(int typeId) {
  switch (typeId) {
    case kPortTypeVelmora: return "VELMORA";
    case kPortTypeUuid: return "UUID";
    case kPortTypePrinterName: return "PRINTER_NAME";
    case kPortTypeAny: return "ALL";
    default: return "UNDEFINED";
  }
}

std::string portMonitorKindName(int monitorKind) {
  switch (monitorKind) {
    case kMonitorOwn: return "[VELMORA]";
    case kMonitorStandardTcp: return "[TCP/IP]";
    case kMonitorAny: return "[ALL]";
    default: return "[UNDEFINED]";
  }
}

// Members are initialised in the order the class declares them, not the order written here, so
// queueUuid_ must be declared ahead of the three values looked up with it.
CPortType::CPortType(const std::u16string& portName, const std::u16string& printerName,
                     const std::u16string& monitorName)
    : queueUuid_(getQueueUuidForPrinter(printerName)),
      queueIp_(getQueueIp(queueUuid_)),
      queuePort_(getQueuePort(queueUuid_)),
      queueLprName_(getQueueLprName(queueUuid_)),
      printerName_(printerName),
      portName_(portName),
      monitorName_(monitorName),
      monitorKind_(detectMonitorKind(monitorName)) {}

std::string CPortType::takeLogText() {
  log_ << '\n';
  return log_.str();
}

void CPortType::logWide(const std::u16string& text) { streamWideAsUtf8(log_, text); }

int CPortType::migrateSteps(const PortTypeSpec& target, DWORD& error, bool emptyNameIsItsOwnResult) {
  std::u16string name = getTargetPortName(target.typeId);
  if (compareNoCase(name.c_str(), portName_.c_str()) == 0) return kNothingToMigrate;
  if (name.empty() && !emptyNameIsItsOwnResult) return kMigrationFailed;
  log_ << "Migrating: ";
  logWide(portName_);
  log_ << " >> ";
  logWide(name);
  log_ << '\n';
  if (name.empty()) return kTargetNameEmpty;
  // createTargetPort takes the name by reference and may add a number to it; the steps below must
  // use the changed name.
  if (!createTargetPort(name, target.monitorKind, target.typeId, error)) return kMigrationFailed;
  if (!setPrinterPort(printerName_, name, error)) return kMigrationFailed;
  // The shared port is spared only when keepsOldPort() agrees. Deletion comes after the printer
  // has moved, because deletePort leaves a port alone while a printer uses it.
  if (!(keepsOldPort() && portName_ == product::kSharedPortName)) deletePort(portName_);
  portName_ = name;
  return kMigrated;
}

std::u16string CPortType::getTargetPortName(int typeId) const {
  if (typeId == kPortTypeUuid) return queueUuid_;
  if (typeId == kPortTypePrinterName) return printerName_;
  return {};
}

bool CPortType::createTargetPort(std::u16string& name, int monitorKind, int typeId, DWORD& error) {
  if (name.empty() || monitorKind == 0 || monitorKind == kMonitorAny) return false;
  // Only printer-name ports get further tries. Each name is built anew from printerName_, so a
  // printer Office tries Office, Office_1 and on to Office_99.
  for (int attempt = 0; attempt < kPortNameAttempts; ++attempt) {
    if (attempt > 0) {
      if (typeId != kPortTypePrinterName) return false;
      name = printerName_ + u"_" + utf8ToWide(std::to_string(attempt));
    }
    if (createPort(name, monitorKind, error) && error == ERROR_SUCCESS) return true;
    // An existing port that no printer uses is taken over, and the code is cleared so that it
    // counts as created. If createPort could not reconfigure it, the configuration's error has
    // replaced this code and the port is not taken.
    if (error == ERROR_ALREADY_EXISTS && countPrintersOnPort(name) == 0) {
      error = ERROR_SUCCESS;
      return true;
    }
  }
  return false;
}

bool CPortType::createPort(const std::u16string& name, int monitorKind, DWORD& error) {
  if (name.empty()) return false;
  log_ << "- Creating port ";
  logWide(name);
  bool created = false;
  if (monitorKind == kMonitorOwn) {
    created = addOwnMonitorPort(name, queueIp_);
  } else if (monitorKind == kMonitorStandardTcp) {
    DWORD status = error;
    created = addStandardTcpPort(name, queueIp_, queuePort_, queueLprName_, u"public", 1, &status) == 1;
    error = status;
    // A port left behind by an earlier run is taken over with this queue's
    // values, so that it never prints to an address of the past.
    if (status == ERROR_ALREADY_EXISTS && countPrintersOnPort(name) == 0) {
      DWORD configStatus = ERROR_INVALID_FUNCTION;
      if (configStandardTcpPort(name, queueIp_, queuePort_, queueLprName_, u"public", 1, &configStatus) != 1)
        error = configStatus;
    }
  }
  // A leftover port that was reconfigured is logged as a failure with code 183, as created stays
  // false; createTargetPort then decides whether to accept it.
  if (created)
    log_ << " - ok!\n";
  else
    log_ << " - fail! " << error << '\n';
  return created;
}

bool CPortType::setPrinterPort(const std::u16string& printerName, const std::u16string& portName, DWORD& error) {
  if (printerName.empty() || portName.empty()) return false;
  log_ << "- Setting port ";
  logWide(portName);
  log_ << " to printer ";
  logWide(printerName);
  const bool set = ::setPrinterPort(printerName, portName);
  if (set) {
    log_ << " - ok!\n";
  } else {
    // The code is read before anything is logged, since other calls may change it.
    error = GetLastError();
    log_ << " - fail! " << error << '\n';
  }
  return set;
}

void CPortType::deletePort(const std::u16string& portName) {
  log_ << "- Deleting ";
  logWide(portName);
  // Another printer may share the port, so it goes only when none is left on it.
  if (portName.empty() || countPrintersOnPort(portName) != 0) return;
  // The monitor may show a window of its own; it runs apart from the caller.
  std::thread([portName] {
    std::u16string port = portName;
    DeletePortW(nullptr, nullptr, port.data());
  }).join();
}

// The tests run in this order, so a port whose name begins with the printer's name is a
// printer-name port even if a UUID follows: for the printer Office, Office_2 is one. A null result
// stays in the list and is skipped by Migrate.
std::shared_ptr<CPortType> makePortType(const std::u16string& portName, const std::u16string& printerName,
                                        const std::u16string& monitorName) {
  if (startsWith(portName, printerName)) return std::make_shared<CPrinterNamePortType>(portName, printerName, monitorName);
  if (startsWith(portName, product::kProductName))
    return std::make_shared<CVelmoraPortType>(portName, printerName, monitorName);
  // std::regex has no ready traits for char16_t, so UTF-8 is searched. The match may lie anywhere
  // in the name and is 36 long: 8, three times 5, then 1 and 12.
  static const std::regex uuid("([a-f\\d]{8}(-[a-f\\d]{4}){3}-[a-f\\d]{12}?)", std::regex::icase);
  std::smatch found;
  const std::string narrow = wideToUtf8(portName);
  if (std::regex_search(narrow, found, uuid) && found[1].length() == 36)
    return std::make_shared<CUuidPortType>(portName, printerName, monitorName);
  return nullptr;
}

// A failed start is reported, not thrown; ports_ is then empty and Migrate finds nothing to do.
CPrinterMigrator::CPrinterMigrator(unsigned logMask, bool followPrint) : logMask_(logMask) {
  if (!Initialize(followPrint))
    report(EventSinkLevel::Error, "CPrinterMigrator::CPrinterMigrator", __LINE__, "Unable to initialize port migrator");
}

bool CPrinterMigrator::Initialize(bool followPrint) {
  DWORD printerCount = 0, portCount = 0;
  bool sizeKnown = false;
  const auto printers = enumerateLevel2(
      [](LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD count) {
        return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer, size, needed, count);
      },
      printerCount, sizeKnown);
  if (!sizeKnown) return false;
  if (printers.empty()) {
    report(EventSinkLevel::Error, "CPrinterMigrator::Initialize", __LINE__,
           formatWindowsError("Unable to enumerate printers", GetLastError()));
    return false;
  }
  const auto ports = enumerateLevel2(
      [](LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD count) {
        return EnumPortsW(nullptr, 2, buffer, size, needed, count);
      },
      portCount, sizeKnown);
  if (!sizeKnown) {
    report(EventSinkLevel::Error, "CPrinterMigrator::Initialize", __LINE__,
           formatWindowsError("Unable to enumerate ports", GetLastError()));
    return false;
  }
  if (ports.empty()) return false;
  ports_.clear();
  const auto* printerInfos = reinterpret_cast<const PRINTER_INFO_2W*>(printers.data());
  const auto* portInfos = reinterpret_cast<const PORT_INFO_2W*>(ports.data());
  for (DWORD i = 0; i < printerCount; ++i) {
    const std::u16string printerName = spoolerText(printerInfos[i].pPrinterName);
    const std::u16string printerPort = spoolerText(printerInfos[i].pPortName);
    for (DWORD j = 0; j < portCount; ++j) {
      const std::u16string portName = spoolerText(portInfos[j].pPortName);
      // A printer with several ports has them in one comma-separated text, which equals no single
      // port name, so it is not listed. The name test comes first and spares the queue lookups for
      // pairs that do not belong together.
      if (compareNoCase(printerPort.c_str(), portName.c_str()) != 0 || !isQueuePrinter(printerName) ||
          isFollowPrintQueue(getQueueUuidForPrinter(printerName)) != followPrint)
        continue;
      ports_.push_back(makePortType(portName, printerName, spoolerText(portInfos[j].pMonitorName)));
    }
  }
  return true;
}

void CPrinterMigrator::report(EventSinkLevel level, const char* function, int line, const std::string& text) const {
  const unsigned bit = level == EventSinkLevel::Error ? kLogError : level == EventSinkLevel::Warning ? kLogWarning
                                                                                                      : kLogInformation;
  if (logMask_ & bit)
    reportToEventLog(level, wideToUtf8(product::kServiceEventSource), kReportFile, function, line, text);
}

std::string CPrinterMigrator::describeMigration(const PortTypeSpec& source, const PortTypeSpec& target) {
  return "Migrating from " + portTypeName(source.typeId) + ":" + portMonitorKindName(source.monitorKind) + " >> " +
         portTypeName(target.typeId) + ":" + portMonitorKindName(target.monitorKind) + "\n";
}

bool CPrinterMigrator::matchesSource(const PortTypeSpec& type, const PortTypeSpec& source) {
  // The two fields are tested apart, so kPortTypeUuid with kMonitorAny takes UUID ports on
  // whatever monitor, even one of kind 0.
  return (source.monitorKind == kMonitorAny || type.monitorKind == source.monitorKind) &&
         (source.typeId == kPortTypeAny || type.typeId == source.typeId);
}

int CPrinterMigrator::Migrate(const PortTypeSpec& source, const PortTypeSpec& target) {
  report(EventSinkLevel::Information, "CPrinterMigrator::Migrate", __LINE__, describeMigration(source, target));
  int migrated = 0;
  for (const auto& port : ports_) {
    if (!port || !matchesSource(port->getType(), source)) continue;
    // The code starts afresh for each port, so one port's failure is not reported with the next.
    DWORD error = ERROR_SUCCESS;
    switch (port->migrate(target, error)) {
      case kMigrated:
        report(EventSinkLevel::Information, "CPrinterMigrator::Migrate", __LINE__,
               port->takeLogText() + "Migration OK!");
        ++migrated;
        break;
      case kMigrationFailed:
        report(EventSinkLevel::Warning, "CPrinterMigrator::Migrate", __LINE__,
               formatWindowsError(port->takeLogText() + "Migration FAIL!", error));
        break;
      case kTargetNameEmpty:
        report(EventSinkLevel::Warning, "CPrinterMigrator::Migrate", __LINE__,
               formatWindowsError(port->takeLogText() + "Migration FAIL! Target name was empty", error));
        break;
      // kNothingToMigrate ends here without a log entry or a count.
      default:
        break;
    }
  }
  if (migrated == 0) report(EventSinkLevel::Information, "CPrinterMigrator::Migrate", __LINE__, "Nothing to migrate");
  return migrated;
}

}  // namespace client
