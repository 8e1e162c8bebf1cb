/*
 * Carries one command line from its raw arguments to an exit code. Help is answered before
 * parsing; a parsed line is then either handed to a detached copy or run here. Most commands
 * become a single service request, while the user's registry cleanup, the default printer and the
 * active server go to local functions. Both routes yield an Outcome, whose status decides the exit
 * code and whose text fills the result box. Migrating connections is the exception, with one
 * request per printer.
 */
#include "client/velmora/velmora_program.h"

#include <winspool.h>
#include <winuser.h>

#include <memory>

#include "client/velmora/help_texts.h"
#include "common/config_store.h"
#include "common/event_log.h"
#include "common/file_helpers.h"
#include "common/ip_address.h"
#include "common/mdump.h"
#include "common/os_version.h"
#include "common/printer_helpers.h"
#include "common/printer_inventory.h"
#include "common/process_helpers.h"
#include "common/product.h"
#include "common/registry_helpers.h"

namespace velmora_cli {
namespace {

constexpr DWORD kDumpType = 0x201;

// One request of the code with every value of the line; the server UUID
// text stands in for the queue UUID when one was given.
Outcome request(uint32_t code, const CommandLine& l, ServiceClientFacts& facts) {
  Outcome outcome;
  const ServiceCommandOutputs outputs{&outcome.status, &outcome.text, nullptr, nullptr};
  sendServiceCommandSimple(code, l.wait, outputs, l.queueName, l.serverUuid.empty() ? l.queueUuid : l.serverUuid,
                           l.printerName, l.allLocal, l.all, l.normal, l.velmora, l.automatic, l.noAutoDelete,
                           l.program, l.arguments, static_cast<uint32_t>(l.days), l.registry, l.installedDrivers,
                           l.cachedDrivers, getActiveServer(), facts);
  return outcome;
}

// The IP address is preferred and the host name used only when it is empty; resolvedAddress is
// then worked out from whichever was chosen. The casts keep the low 16 and 8 bits, so a port such
// as 9100 passes unchanged.
PrinterConnectionFields connectionFields(const CPrinterInventory& p) {
  PrinterConnectionFields f;
  f.printerName = p.getPrinterName();
  f.shareName = p.getShareName();
  f.serverName = p.getServerName();
  f.driverName = p.getDriverName();
  f.location = p.getLocation();
  f.comment = p.getComment();
  f.portMonitor = p.getPortMonitor();
  f.portName = p.getPortName();
  f.address = p.getIpAddress().empty() ? p.getHostName() : p.getIpAddress();
  f.resolvedAddress = velmora::network::IPAddress(f.address).toWString();
  f.lprQueueName = p.getLprQueueName();
  f.snmpCommunity = p.getSnmpCommunity();
  f.portNumber = static_cast<uint16_t>(p.getPortNumber());
  f.snmpIndex = static_cast<uint8_t>(p.getSnmpIndex());
  return f;
}

// Stops the walk: the server disabled migration, cannot be reached, or the
// service cannot be asked.
bool stopsConnectionWalk(uint32_t status) { return status == 12 || status == 4 || status == 0; }

// Each of the user's printer connections the server replaces is migrated
// and then removed; the others stay.
Outcome migrateConnections(const CommandLine& line, ServiceClientFacts& facts) {
  // Starting from status 1 makes an empty list a success. A later success replaces only the text,
  // so an earlier failure is kept: statuses 1, 2, 1 end as 2.
  Outcome outcome{1, u"Nothing to do"};
  PrinterList connections;
  connections.fill(PRINTER_ENUM_CONNECTIONS, 1, 1, 1, 1, 1, 1);
  // The list is filled once before the loop and not refreshed, so removing a connection does not
  // shift the index.
  for (size_t i = 0; i < connections.size(); ++i) {
    const PrinterConnectionFields fields = connectionFields(connections[i]);
    Outcome one;
    const ServiceCommandOutputs outputs{&one.status, &one.text, nullptr, nullptr};
    sendServiceCommandForPrinter(SERVICE_COMMAND_MIGRATE_UNC_PRINTER, line.wait, outputs, fields, getActiveServer(),
                                 facts);
    // The connection is removed only after the service has reported one of these two statuses;
    // with another status the user keeps the old printer.
    if (one.status == 1 || one.status == 9) {
      std::u16string name = fields.printerName;
      DeletePrinterConnectionW(name.data());
      outcome.text = one.text;
      continue;
    }
    outcome = one;
    if (stopsConnectionWalk(one.status)) break;
  }
  return outcome;
}

// Connections go first, and a status that stops their walk also skips the printer request, which
// would meet the same obstacle. Otherwise the second request's outcome replaces the first, so a
// failed connection is not reported when both kinds are migrated.
Outcome migrate(const CommandLine& line, ServiceClientFacts& facts) {
  Outcome outcome;
  if (line.unc) {
    outcome = migrateConnections(line, facts);
    if (stopsConnectionWalk(outcome.status)) return outcome;
  }
  if (line.normal || line.velmora) outcome = request(SERVICE_COMMAND_MIGRATE_PRINTERS, line, facts);
  return outcome;
}

// One more tab in two lines of the full usage on Windows 7 and later
// workstations, and on Windows 10.
bool usesWideHelpLayout() {
  DWORD major = 0, minor = 0;
  WORD servicePackMajor = 0, servicePackMinor = 0, architecture = 0;
  BYTE productType = 0;
  if (!getOsVersion(&major, &minor, &servicePackMajor, &servicePackMinor, &architecture, &productType)) return false;
  // Windows 7 reports version 6.1. A 6.1 workstation therefore gets the wide layout and a 6.1
  // server does not, while version 10 gets it whatever the product type. If the version cannot be
  // read, the narrow layout is used.
  const bool sevenOrLater = major > 6 || (major == 6 && minor >= 1);
  return major == 10 || (sevenOrLater && productType == VER_NT_WORKSTATION);
}

void showHelp(const std::vector<std::u16string>& arguments) {
  if (arguments.size() == 3 && arguments[2] == u"all") {
    MessageBoxW(nullptr, fullUsage(usesWideHelpLayout()).c_str(), kUsageCaption, MB_OK);
    return;
  }
  std::optional<std::u16string> text;
  // Only a line of exactly three arguments can name a command. "/? install -wait" has four and
  // falls back to the general help, as does an unknown command name.
  if (arguments.size() == 3) text = commandHelp(arguments[2]);
  MessageBoxW(nullptr, text ? text->c_str() : generalHelp().c_str(), kHelpCaption, MB_OK);
}

void installCrashDumps() {
  // The static keeps the dumper alive until the process ends, and a second call would not build
  // another.
  static std::unique_ptr<MiniDumper> dumper = std::make_unique<MiniDumper>(
      product::kProductName, getModuleFileName(), getFileVersionString(getModulePath()), kDumpType, 0.0, 1,
      reportToEventLog);
}

// The user's own key exists from the first run on, so that the local
// commands can write under it.
void ensureUserKey() {
  ScopedKey key;
  // The result is dropped on purpose: a run goes on without the key, and the handle is closed when
  // the ScopedKey leaves scope.
  static_cast<void>(regCreateKey(HKEY_CURRENT_USER, product::kRegistryRoot, KEY_WRITE, key.receive()));
}

}  // namespace

Outcome runCommand(const CommandLine& line, ServiceClientFacts& facts) {
  switch (line.command) {
    case Command::Install: return request(SERVICE_COMMAND_INSTALL_PRINTER, line, facts);
    case Command::Delete: return request(SERVICE_COMMAND_DELETE_PRINTER, line, facts);
    case Command::DeleteAll: return request(SERVICE_COMMAND_DELETE_ALL_PRINTERS, line, facts);
    case Command::AutoDelete: return request(SERVICE_COMMAND_AUTO_DELETE, line, facts);
    case Command::Hook: return request(SERVICE_COMMAND_HOOK_PRINTER, line, facts);
    case Command::Unhook: return request(SERVICE_COMMAND_UNHOOK_PRINTER, line, facts);
    case Command::Update: return request(SERVICE_COMMAND_UPDATE_PRINTER, line, facts);
    case Command::Migrate: return migrate(line, facts);
    case Command::Inventory: return request(SERVICE_COMMAND_INVENTORY, line, facts);
    case Command::Cleanup:
      // With userRegistry set nothing is sent to the service, even if driver options are on the
      // same line.
      return line.userRegistry ? removeUserSettings() : request(SERVICE_COMMAND_CLEANUP, line, facts);
    case Command::ReplaceServerUuid: return request(SERVICE_COMMAND_REPLACE_SERVER_UUID, line, facts);
    case Command::Exec: return request(SERVICE_COMMAND_EXEC, line, facts);
    case Command::SetDefault: return setDefaultPrinter(line);
    case Command::SetActiveServer: return setActiveServerOf(line);
    case Command::MigrateDefaultPrinter: return migrateDefaultPrinter(line);
  }
  return {};
}

int runProgram(const std::vector<std::u16string>& arguments, ServiceClientFacts& facts) {
  ensureUserKey();
  flagMultipleServers();
  // The first argument is the program's own path, so fewer than two means that no command was
  // given.
  if (arguments.size() < 2) return 1;
  if (arguments[1] == u"/?") {
    showHelp(arguments);
    return 0;
  }
  // Looked up in the raw arguments because parsing may fail, and an invalid line must still be
  // able to show its box.
  const bool verbose = hasVerboseSwitch(arguments);
  if (verbose) installCrashDumps();
  const auto line = parseCommandLine(arguments);
  if (!line) {
    if (verbose) MessageBoxW(nullptr, u"Invalid command line", kResultCaption, MB_ICONWARNING);
    return 1;
  }
  if (wantsDetachedRestart(*line)) {
    // The program path is left out, so the copy receives only the command and its options. Exit
    // code 0 here means the work was handed over, not that it succeeded.
    relaunchDetachedWithWait({arguments.begin() + 1, arguments.end()});
    return 0;
  }
  const Outcome outcome = runCommand(*line, facts);
  const bool succeeded = isSuccessStatus(outcome.status);
  if (line->verbose) MessageBoxW(nullptr, outcome.text.c_str(), kResultCaption, succeeded ? MB_OK : MB_ICONWARNING);
  // A failure reaches the exit code only when the line waits: with wait set, status 8 gives 1 and
  // status 9, which counts as success, gives 0.
  return line->wait && !succeeded ? 1 : 0;
}

}  // namespace velmora_cli
