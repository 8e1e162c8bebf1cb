/*
 * Turns pipe requests about printers into queue work and, where the sender waits, a reply. Fields
 * are read strictly in sequence, so a field without a use is still read to reach the next one; a
 * message that is too short or a malformed checked text throws PipeFieldError before anything is
 * changed. Where a request carries a user name and domain, they are dropped in favour of the
 * connection's own identity. Installing, removing, hooking and unhooking run under the queue
 * installation lock, and the results of several printers are folded into one answer.
 */
#include "client/huxservice/queue_requests.h"

#include "client/huxservice/chux_service.h"
#include "client/huxservice/client_description.h"
#include "client/huxservice/service_pipe.h"
#include "client/huxservice/queue_hooking.h"
#include "client/huxservice/queue_installation.h"
#include "common/config_store.h"
#include "common/file_helpers.h"
#include "common/ip_address.h"
#include "common/pipe_codec.h"
#include "common/printer_helpers.h"
#include "common/printer_inventory.h"
#include "common/queue_lists.h"
#include "common/queue_records.h"
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"
#include "common/trans/plain_name.h"

namespace client {
namespace {

using pipecodec::PipeFieldError;
using pipecodec::PipeReader;

constexpr size_t kLeastQueueRequest = 10;  // the type, the wait flag and a little more
constexpr size_t kLeastAutoDeleteFields = 9;
// Counted in bytes with the closing NUL: 300 bytes hold a name of at most 149 UTF-16 units.
constexpr size_t kMaxPrinterNameBytes = 300;
constexpr uint16_t kQueueAccessRemoved = 0;
constexpr int64_t kSecondsPerDay = 86400;
constexpr EventSinkLevel kLogInformation = EventSinkLevel::Information;
constexpr EventSinkLevel kLogWarning = EventSinkLevel::Warning;

// A request's fields after its type.
PipeReader fieldsOf(const PipeRequest& request) { return request.fields(); }

// Tests the size of the whole message, its type included. It says nothing about the texts inside,
// which checkedWide tests one by one.
void requireLength(const PipeRequest& request, size_t least) {
  if (request.message().size() < least) throw PipeFieldError("request shorter than its least length");
}

// A text that must end in its NUL within its stated length (and, with a
// limit, be at most that many bytes long, the NUL included).
std::u16string checkedWide(PipeReader& reader, size_t maxBytes = SIZE_MAX) {
  // The four length bytes must be present before they are read, and the subtraction of 4 below
  // would wrap round with fewer.
  if (reader.remaining() < 4) throw PipeFieldError("text length past the end");
  const uint8_t* p = reader.position();
  // The length is stored low byte first and counts bytes, not characters.
  const uint32_t length = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  // The last two bytes of the stated length must be the NUL. The text "A" has length 4, so p[6]
  // and p[7] must be zero; an empty text has length 2, the least allowed. The length is checked
  // against what remains before it is used as an index.
  if (length < 2 || length > reader.remaining() - 4 || length > maxBytes || p[4 + length - 2] != 0 ||
      p[4 + length - 1] != 0)
    throw PipeFieldError("text without its closing NUL");
  // Nothing has been consumed so far, so this reads the same length and text that were just
  // checked.
  return reader.wide();
}

// Handlers call this on their normal way out and leave the test of the wait flag to it; a sender
// that did not ask to wait gets no reply written.
void reply(const PipeRequest& request, bool wanted, ServicePipeResult result, const std::u16string& text = u"") {
  if (wanted) writeServicePipeReply(request.pipe(), result, text);
}

ServicePipeResult fromOutcome(bool outcome) { return outcome ? ServicePipeResult::Success : ServicePipeResult::Failed; }

// Tells the queue's server that the caller removed the queue; the answer
// does not matter.
void reportQueueRemoved(CHUXService& service, const std::u16string& server, const std::u16string& queueUuid,
                        const PipeCaller& caller) {
  trans::ClientDescription client = describeClient(service);
  // The description is of the workstation; the user in it is replaced by the one on the
  // connection, so the server records who removed the queue.
  client.userName = caller.userName;
  client.userDomain = caller.userDomain;
  trans::CHUXCommClass command(wideToUtf8(getServerIp(server)), static_cast<uint16_t>(getServerPort(server)));
  command.sendQueueAccess(kQueueAccessRemoved, wideToUtf8(queueUuid), client);
}

// Removes the queue under the queue installation lock and tells its server.
// The server is looked up first: the removal deletes the record that names
// it.
bool removeAndReport(CHUXService& service, const std::u16string& queueUuid, const PipeCaller& caller) {
  const std::u16string server = getServerForQueue(queueUuid);
  bool removed = false;
  {
    // The inner block releases the lock before the server is contacted, so a slow server does not
    // hold up other queue work unless the caller holds the lock itself, as handleDeleteAllPrinters
    // does.
    ScopedServiceLock lock(service.queueInstallLock());
    removed = service.queueWork().removeQueue(queueUuid);
  }
  if (removed) reportQueueRemoved(service, server, queueUuid, caller);
  return removed;
}

// The one-printer unhook, also reached by deleting a hooked queue: failure
// unless the queue's printer opens and its queue is a hooked local printer.
bool unhookOnePrinter(CHUXService& service, std::u16string queueUuid, std::u16string printerName,
                      const PipeCaller& caller) {
  // The lock covers the lookups as well as the unhooking, so the queue found here is still the one
  // being unhooked. The id and name are taken by value because whichever is missing is filled in
  // below; a given id decides and replaces the name.
  ScopedServiceLock lock(service.queueInstallLock());
  if (!queueUuid.empty()) printerName = getQueuePrinterName(queueUuid);
  if (!canOpenPrinter(printerName)) return false;
  if (queueUuid.empty()) queueUuid = getQueueUuidForPrinter(printerName);
  if (queueUuid.empty() || !isLocalPrinterQueue(queueUuid)) return false;
  return service.queueWork().unhookPrinter(queueUuid, caller.userName, caller.userDomain);
}

// The printer's address (its IP address, else its host name) and that
// address resolved, the unspecified address when it does not resolve.
struct PrinterAddress {
  std::u16string address;
  std::string resolved;
};
PrinterAddress addressOf(const CPrinterInventory& printer) {
  PrinterAddress a;
  // The resolved form is derived from whichever address was chosen here, so the two members
  // describe the same device.
  a.address = printer.getIpAddress().empty() ? printer.getHostName() : printer.getIpAddress();
  a.resolved = velmora::network::IPAddress(a.address).toString();
  return a;
}

// One printer entry of an inventory request: twelve texts, the port number
// and the SNMP index.
trans::InventoryPrinter readInventoryEntry(PipeReader& fields) {
  // The order of these reads is the layout of the entry in the request. No queue id is part of it,
  // so queueUuid keeps its default, unlike in inventoryEntryOf.
  trans::InventoryPrinter p;
  p.printerName = fields.wide();
  p.shareName = fields.wide();
  p.serverName = fields.wide();
  p.driverName = fields.wide();
  p.location = fields.wide();
  p.comment = fields.wide();
  p.portMonitor = fields.wide();
  p.portName = fields.wide();
  p.printerAddress = fields.wide();
  p.resolvedAddress = wideToUtf8(fields.wide());
  p.lprQueueName = fields.wide();
  p.snmpCommunity = fields.wide();
  p.portNumber = fields.u16();
  p.snmpIndex = fields.u8();
  return p;
}

trans::InventoryPrinter inventoryEntryOf(const CPrinterInventory& printer) {
  const PrinterAddress address = addressOf(printer);
  trans::InventoryPrinter p;
  // The queue id is looked up in the local records by printer name; it links the inventory entry
  // to a queue the server may know.
  p.queueUuid = wideToUtf8(getQueueUuidForPrinter(printer.getPrinterName()));
  p.printerName = printer.getPrinterName();
  p.shareName = printer.getShareName();
  p.serverName = printer.getServerName();
  p.driverName = printer.getDriverName();
  p.location = printer.getLocation();
  p.comment = printer.getComment();
  p.portMonitor = printer.getPortMonitor();
  p.portName = printer.getPortName();
  p.printerAddress = address.address;
  p.resolvedAddress = address.resolved;
  p.lprQueueName = printer.getLprQueueName();
  p.snmpCommunity = printer.getSnmpCommunity();
  p.portNumber = static_cast<uint16_t>(printer.getPortNumber());
  p.snmpIndex = static_cast<uint8_t>(printer.getSnmpIndex());
  return p;
}

// The queue's age limit has passed: computed in 64 bits, so that no count
// of days wraps into a limit in the past.
bool isOlderThan(uint64_t lastAccessed, uint32_t days) {
  // With 30 days, 2592000 seconds are added: a queue last used at second 1000000 has its limit at
  // 3592000 and is old from second 3592001 on.
  const int64_t limit = static_cast<int64_t>(lastAccessed) + static_cast<int64_t>(days) * kSecondsPerDay;
  // A last access of INT64_MAX or more never counts as old, which exempts such a queue from
  // automatic deletion whatever the number of days.
  return lastAccessed < static_cast<uint64_t>(INT64_MAX) && limit < currentTime();
}

// Updates each queue, keeping the last result other than success.
ServicePipeResult updateQueues(CHUXService& service, const std::vector<std::u16string>& queues,
                               std::u16string& printerName, bool eachOnItsServer) {
  ServicePipeResult result = ServicePipeResult::Success;
  for (const auto& queueUuid : queues) {
    // The 1 marks an update where handleInstallPrinter passes 0. The printer name is passed on by
    // reference from queue to queue, so after several queues it holds whatever the last call that
    // changed it left there.
    const ServicePipeResult one = service.queueWork().installQueue(
        queueUuid, printerName, 1, eachOnItsServer ? getServerForQueue(queueUuid) : u"");
    // A failure does not stop the loop, and a later success does not hide it: Failed followed by
    // Success stays Failed, while a second, different failure replaces the first. An empty list
    // gives Success.
    if (one != ServicePipeResult::Success) result = one;
  }
  return result;
}

// Migration results that stick once reached: a later printer's result does
// not change the answer.
bool isStickyMigrationResult(ServicePipeResult result) {
  // Used on the result collected so far, not on the new one: once it is Failed, a later
  // ServerUnreachable is ignored, but ServerUnreachable gives way to a later Failed.
  return result == ServicePipeResult::Failed || result == ServicePipeResult::Unauthorised;
}

// Used for printers the service finds itself. The connection member is left at its default here;
// handleMigrateConnection, which gets its data from the sender, sets it.
MigratingPrinter migratingPrinterOf(const CPrinterInventory& printer, const PipeCaller& caller,
                                    const std::u16string& defaultPrinter) {
  const PrinterAddress address = addressOf(printer);
  MigratingPrinter m;
  m.printerName = printer.getPrinterName();
  m.userName = caller.userName;
  m.userDomain = caller.userDomain;
  m.shareName = printer.getShareName();
  m.serverName = printer.getServerName();
  m.driverName = printer.getDriverName();
  m.location = printer.getLocation();
  m.comment = printer.getComment();
  m.portMonitor = printer.getPortMonitor();
  m.portName = printer.getPortName();
  m.address = address.address;
  m.resolvedAddress = utf8ToWide(address.resolved);
  m.lprQueueName = printer.getLprQueueName();
  m.snmpCommunity = printer.getSnmpCommunity();
  m.portNumber = static_cast<uint16_t>(printer.getPortNumber());
  m.snmpIndex = static_cast<uint8_t>(printer.getSnmpIndex());
  m.defaultPrinterName = defaultPrinter;
  return m;
}

}  // namespace

void handleInstallPrinter(CHUXService& service, PipeRequest& request) {
  requireLength(request, kLeastQueueRequest);
  PipeReader fields = fieldsOf(request);
  const bool wait = fields.u8() == 1;
  const bool byUuid = fields.u8() != 0;
  const std::u16string named = checkedWide(fields);
  // The server is an optional last field: a request that ends after the name goes to the default
  // server.
  const std::u16string server = fields.remaining() == 0 ? getDefaultServer() : fields.wide();

  // Exactly one of the two is filled from the request. When the request named a printer queue by
  // name, the id stays empty and installQueue has to work from the name.
  std::u16string queueUuid = byUuid ? named : u"";
  std::u16string printerName = byUuid ? u"" : named;
  ServicePipeResult result = ServicePipeResult::Failed;
  // The queue id becomes a registry key and a port name.
  if (!byUuid || trans::isPlainName(queueUuid)) {
    ScopedServiceLock lock(service.queueInstallLock());
    result = service.queueWork().installQueue(queueUuid, printerName, 0, server);
  }
  // The name goes back with the result because installQueue may have changed it, for instance when
  // the request gave only an id.
  reply(request, wait, result, printerName);
}

void handleDeletePrinter(CHUXService& service, PipeRequest& request) {
  requireLength(request, kLeastQueueRequest);
  PipeReader fields = fieldsOf(request);
  const bool wait = fields.u8() == 1;
  const bool byUuid = fields.u8() != 0;
  const std::u16string named = fields.wide();
  // From here on the work goes by queue id, whichever way the printer was named. A printer without
  // a queue gives an empty id, which the branches below let through as success.
  const std::u16string queueUuid = byUuid ? named : getQueueUuidForPrinter(named);
  fields.wide();  // the user name and domain the sender claims: the connection's identity counts
  fields.wide();
  const bool keep = fields.u8() == 1;

  bool outcome = true;  // no queue: nothing to delete
  // The order of the tests matters: the id is checked before it is used in a lookup, and a hooked
  // local printer is unhooked even when the keep flag is set. The flag therefore only decides
  // between pinning and removing a shared queue.
  if (!queueUuid.empty() && !trans::isPlainName(queueUuid))
    outcome = false;
  else if (!queueUuid.empty() && isLocalPrinterQueue(queueUuid))
    outcome = unhookOnePrinter(service, queueUuid, u"", request.caller());
  else if (!queueUuid.empty() && keep)
    outcome = pinQueueLastAccessed(queueUuid);
  else if (!queueUuid.empty())
    outcome = removeAndReport(service, queueUuid, request.caller());
  reply(request, wait, fromOutcome(outcome));
}

void handleDeleteAllPrinters(CHUXService& service, PipeRequest& request) {
  PipeReader fields = fieldsOf(request);
  const bool wait = fields.u8() == 1;
  bool lastRemoved = true;
  {
    // Held over the listing and the whole loop, so that no queue is added or removed in between.
    // removeAndReport takes the same lock again, so this relies on a lock that its holder can
    // enter twice.
    ScopedServiceLock lock(service.queueInstallLock());
    std::vector<std::u16string> queues;
    listSharedQueuesWithPrinter(queues);
    // The loop goes on after a failure, and the answer is the outcome of the last queue; with no
    // queues it is success.
    for (const auto& queueUuid : queues) lastRemoved = removeAndReport(service, queueUuid, request.caller());
  }
  reply(request, wait, fromOutcome(lastRemoved));
}

void handleHookPrinter(CHUXService& service, PipeRequest& request) {
  requireLength(request, kLeastQueueRequest);
  PipeReader fields = fieldsOf(request);
  const bool wait = fields.u8() == 1;
  const std::u16string printerName = checkedWide(fields, kMaxPrinterNameBytes);
  const bool allLocal = fields.u8() == 1;
  fields.wide();  // the claimed user name and domain
  fields.wide();
  const bool automatic = fields.u8() == 1;
  if (automatic) {
    // Nothing is hooked now: each printer is hooked once it has printed.
    PrinterList printers;
    // The same selection as in the all-local branch below, so both modes cover the same printers.
    printers.fill(PRINTER_ENUM_LOCAL, 1, 0, 1, 0, 0, 0);
    // The watchers start without the installation lock, as no queue is changed yet. Success in the
    // reply means that watching was started, not that a printer is hooked.
    for (size_t i = 0; i < printers.size(); ++i) startPrinterPrintedWatcher(service, printers[i].getPrinterName());
    reply(request, wait, ServicePipeResult::Success);
    return;
  }
  ScopedServiceLock lock(service.queueInstallLock());
  ServicePipeResult result = ServicePipeResult::Success;
  const PipeCaller& caller = request.caller();
  if (allLocal) {
    PrinterList printers;
    printers.fill(PRINTER_ENUM_LOCAL, 1, 0, 1, 0, 0, 0);
    for (size_t i = 0; i < printers.size(); ++i) {
      // The shutdown flag is handed over so that hooking, which can take long, is able to notice
      // that the service is stopping.
      const ServicePipeResult one = service.queueWork().hookPrinter(printers[i].getPrinterName(), caller.userName,
                                                                    caller.userDomain, service.shutdownFlag(), 0);
      // The remaining printers are still tried after a failure; the last result other than success
      // becomes the answer.
      if (one != ServicePipeResult::Success) result = one;
    }
  } else {
    result = service.queueWork().hookPrinter(printerName, caller.userName, caller.userDomain, service.shutdownFlag(), 0);
  }
  reply(request, wait, result);
}

void handleUnhookPrinter(CHUXService& service, PipeRequest& request) {
  requireLength(request, kLeastQueueRequest);
  PipeReader fields = fieldsOf(request);
  const bool wait = fields.u8() == 1;
  const std::u16string printerName = checkedWide(fields, kMaxPrinterNameBytes);
  const bool all = fields.u8() == 1;
  const PipeCaller& caller = request.caller();
  bool outcome = true;
  // The lock is taken inside this branch only, since unhookOnePrinter takes it for itself in the
  // other.
  if (all) {
    ScopedServiceLock lock(service.queueInstallLock());
    std::vector<std::u16string> queues;
    listLocalQueuesWithPrinter(queues);
    for (const auto& queueUuid : queues)
      if (!service.queueWork().unhookPrinter(queueUuid, caller.userName, caller.userDomain)) outcome = false;
  } else {
    // The empty id makes unhookOnePrinter find the queue from the printer name; the name must
    // belong to a printer that opens and is hooked.
    outcome = unhookOnePrinter(service, u"", printerName, caller);
  }
  reply(request, wait, fromOutcome(outcome));
}

void handleUpdatePrinter(CHUXService& service, PipeRequest& request) {
  requireLength(request, kLeastQueueRequest);
  PipeReader fields = fieldsOf(request);
  const bool wait = fields.u8() == 1;
  std::u16string printerName = checkedWide(fields, kMaxPrinterNameBytes);
  const bool all = fields.u8() == 1;
  const bool allLocal = fields.u8() == 1;
  // This stays the answer when the named printer does not open or has no queue. The two list
  // branches overwrite it, so an empty list is answered with Success.
  ServicePipeResult result = ServicePipeResult::NoSuchQueue;
  {
    ScopedServiceLock lock(service.queueInstallLock());
    std::vector<std::u16string> queues;
    // The all-local flag wins when both flags are set. Its queues are updated with an empty server
    // name, while the other two branches look up the server recorded for each queue.
    if (allLocal) {
      listLocalQueuesWithPrinter(queues);
      result = updateQueues(service, queues, printerName, false);
    } else if (all) {
      listInstalledQueuesMachine(queues);
      result = updateQueues(service, queues, printerName, true);
    } else if (canOpenPrinter(printerName)) {
      const std::u16string queueUuid = getQueueUuidForPrinter(printerName);
      if (!queueUuid.empty()) result = updateQueues(service, {queueUuid}, printerName, true);
    }
  }
  reply(request, wait, result);
}

void handleInventory(CHUXService& service, PipeRequest& request) {
  PipeReader fields = fieldsOf(request);
  const bool wait = fields.u8() == 1;
  fields.wide();  // the claimed user name and domain
  fields.wide();
  const uint32_t count = fields.u32();
  std::vector<trans::InventoryPrinter> connections;
  // Every entry is read before the server is contacted, so a request that breaks off half way
  // sends no partial inventory.
  for (uint32_t i = 0; i < count; ++i) connections.push_back(readInventoryEntry(fields));

  trans::ClientDescription client = describeClient(service);
  client.userName = request.caller().userName;
  client.userDomain = request.caller().userDomain;
  trans::CHUXCommClass command(service.settings().serverAddress, service.settings().serverPort);
  command.setInventoryClientInfo(client);
  // The inventory joins two sources: the printers the sender listed come first, then the local
  // ones the service finds itself. The client information is set before either.
  for (const auto& printer : connections) command.addInventoryPrinter(printer);
  PrinterList printers;
  printers.fill(PRINTER_ENUM_LOCAL, 1, 1, 1, 1, 1, 1);
  for (size_t i = 0; i < printers.size(); ++i) command.addInventoryPrinter(inventoryEntryOf(printers[i]));
  // Only a return value of 0 is success; other values are all reported to the sender as an
  // unreachable server.
  const ServicePipeResult result =
      command.sendPrinterInventory() == 0 ? ServicePipeResult::Success : ServicePipeResult::ServerUnreachable;
  reply(request, wait, result);
}

void handleAutoDelete(CHUXService& service, PipeRequest& request) {
  requireLength(request, kLeastAutoDeleteFields);
  PipeReader fields = fieldsOf(request);
  const bool wait = fields.u8() == 1;
  const uint32_t days = fields.u32();
  std::vector<std::u16string> queues;
  listInstalledQueuesMachine(queues);
  bool removedAny = false;
  for (const auto& queueUuid : queues) {
    // The age is tested without the lock; only queues past their limit cost a wait for it.
    if (!isOlderThan(getQueueLastAccessed(queueUuid), days)) continue;
    // Taken anew for each queue, so that other queue requests can get in between two removals.
    ScopedServiceLock lock(service.queueInstallLock());
    service.queueWork().removeQueue(queueUuid);
    removedAny = true;
  }
  // The answer tells whether a queue was past its limit: with none old enough the sender gets
  // Failed.
  reply(request, wait, fromOutcome(removedAny));
}

void handleReinstallPrinter(CHUXService& service, PipeRequest& request) {
  PipeReader fields = fieldsOf(request);
  fields.u8();  // the wait flag: never answered
  const std::u16string queueUuid = fields.wide();
  LocalQueueData local;
  local.printerName = fields.wide();
  local.address = fields.wide();
  local.lprQueueName = fields.wide();
  local.model = fields.wide();
  local.port = fields.u32();
  local.followPrint = fields.u32();
  // Tested before any work, as the stored data must be able to stand in for a server that does not
  // answer. The reasons for giving up go to the event log because this request has no reply.
  if (!local.isComplete(queueUuid)) {
    service.writeEventLog("Reinstall of printer queue aborted, incomplete queue data", kLogInformation);
    return;
  }
  if (!trans::isPlainName(queueUuid)) {
    service.writeEventLog("Reinstall of printer queue aborted, the queue id is not one plain name", kLogWarning);
    return;
  }
  ScopedServiceLock lock(service.queueInstallLock());
  std::u16string installed;
  // Runs as an installation, not an update, with the empty server name selecting the default
  // server. The name it hands back is not used, as nobody waits for it.
  installOrUpdatePrinter(service, queueUuid, installed, false, local, u"");
}

void handleMigratePrinters(CHUXService& service, PipeRequest& request) {
  PipeReader fields = fieldsOf(request);
  const bool wait = fields.u8() == 1;
  const uint8_t includeNetworkPrinters = fields.u8();
  const uint8_t includeOwnQueues = fields.u8();
  fields.wide();  // the claimed user name and domain
  fields.wide();
  const std::u16string defaultPrinter = fields.wide();
  // The return comes before the reply, so even a sender that asked to wait gets none in this case.
  if (!includeNetworkPrinters && !includeOwnQueues) return;  // nothing to migrate, no answer

  PrinterList printers;
  // The two flags from the request go straight into the selection, so the loop below sees only the
  // kinds of printer that were asked for.
  printers.fill(PRINTER_ENUM_LOCAL, includeNetworkPrinters, 1, 0, includeOwnQueues, 1, 0);
  ServicePipeResult result = ServicePipeResult::Success;
  for (size_t i = 0; i < printers.size(); ++i) {
    const ServicePipeResult one =
        service.queueWork().migratePrinter(migratingPrinterOf(printers[i], request.caller(), defaultPrinter));
    // After Failed, a later Unauthorised or Disabled leaves the answer at Failed. After
    // ServerUnreachable, a later Disabled takes its place, and a success changes nothing.
    if (!isStickyMigrationResult(result) && one != ServicePipeResult::Success) result = one;
    // The test is on this printer's own result, so the loop ends even when a sticky earlier result
    // remains the answer.
    if (one == ServicePipeResult::Disabled) break;  // the server does not migrate this workstation
  }
  reply(request, wait, result);
}

void handleMigrateConnection(CHUXService& service, PipeRequest& request) {
  PipeReader fields = fieldsOf(request);
  const bool wait = fields.u8() == 1;
  MigratingPrinter m;
  fields.wide();  // the claimed user name and domain
  fields.wide();
  // Filled from the connection after the two claimed texts have been skipped; the fields that
  // follow are read in the order they were sent, which differs from the order in
  // migratingPrinterOf.
  m.userName = request.caller().userName;
  m.userDomain = request.caller().userDomain;
  m.defaultPrinterName = fields.wide();
  m.printerName = fields.wide();
  m.shareName = fields.wide();
  m.serverName = fields.wide();
  m.driverName = fields.wide();
  m.location = fields.wide();
  m.comment = fields.wide();
  m.portMonitor = fields.wide();
  m.portName = fields.wide();
  m.address = fields.wide();
  m.resolvedAddress = fields.wide();
  m.lprQueueName = fields.wide();
  m.snmpCommunity = fields.wide();
  m.portNumber = fields.u16();
  m.snmpIndex = fields.u8();
  // Marks the printer as a connection; it is the one member that comes neither from the request
  // nor from the caller's identity.
  m.connection = 1;
  // The migration is an argument and so runs before reply is entered: it is done even when the
  // sender does not wait for the answer.
  reply(request, wait, service.queueWork().migratePrinter(m));
}

}  // namespace client
