/*
 * Turns a command for the service into bytes, sends them over the service's named pipe and turns
 * the answer into a result code and a text. sendServiceCommand is the full path:
 * buildServiceCommand lays out the fields, sendPipeRequest opens the pipe, writes the message and,
 * if its wait byte is 1, reads the reply, and serviceCommandResultText words the result. The
 * remaining builders produce messages without sending them. A message carries no field names, so
 * the order and width of its fields are the contract with whoever reads it. No state is kept
 * between calls, and each send opens a pipe of its own.
 */
#include "common/service_pipe_client.h"

#include <winspool.h>

#include "common/account_helpers.h"
#include "common/ip_address.h"
#include "common/pipe_client_open.h"
#include "common/pipe_codec.h"
#include "common/printer_helpers.h"
#include "common/printer_inventory.h"
#include "common/product.h"
#include "common/scoped_handle.h"

namespace {

using pipecodec::PipeWriter;

constexpr char16_t kPipeErrorText[] = u"Pipe error - service not started?";
constexpr char16_t kUnknownReply[] = u"Unknown reply recieved from client service";

// ---------------------------------------------------------------------------
// The connection.

HANDLE openServicePipe(DWORD busyWaitMilliseconds) {
  return openPipeWaitingWhileBusy(product::kServicePipeName, 0, busyWaitMilliseconds);
}

// The whole reply message, however long; empty when nothing could be read.
std::vector<uint8_t> readReply(HANDLE pipe) {
  // In message mode a read that does not reach the end of the message fails with ERROR_MORE_DATA,
  // which the loop below needs to know that more is to come. In byte mode the first successful
  // read would end it, even with part of the reply still waiting.
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  std::vector<uint8_t> reply;
  uint8_t buffer[4096];
  for (;;) {
    DWORD got = 0;
    const BOOL ok = ReadFile(pipe, buffer, sizeof buffer, &got, nullptr);
    // Runs before the result is checked, because a read that ends in ERROR_MORE_DATA has still
    // filled the buffer. A reply of 10000 bytes arrives as 4096, 4096 and 1808. When a read fails
    // outright got is 0 and nothing is added.
    reply.insert(reply.end(), buffer, buffer + got);
    if (ok || GetLastError() != ERROR_MORE_DATA) return reply;
  }
}

// The text from byte 5 up to its NUL or the end of the reply.
std::u16string replyText(const std::vector<uint8_t>& reply) {
  std::u16string text;
  // Takes two bytes at a time, low byte first. A 9-byte reply gives the units at 5 and 7; with 10
  // bytes the last one has no partner and is dropped. A reply of fewer than 7 bytes gives empty
  // text.
  for (size_t i = 5; i + 1 < reply.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(reply[i] | (reply[i + 1] << 8));
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

// Finds the wait byte in a finished message, so that sendPipeRequest needs no separate argument
// for it. It depends on the layouts the builders write: a change to where one of them puts the
// byte must be made here too.
uint8_t waitFlagOf(const BYTE* request, DWORD length) {
  if (length < 5) return 0;
  // The top byte is widened before the shift, since a value of 128 or more shifted by 24 would not
  // fit a signed int.
  const uint32_t code = request[0] | (request[1] << 8) | (request[2] << 16) | (static_cast<uint32_t>(request[3]) << 24);
  // A cleanup message has its three option bytes at 4 to 6 and the wait byte after them; for the
  // other codes the byte after the 4-byte code is taken.
  const DWORD at = code == SERVICE_COMMAND_CLEANUP ? 7 : 4;
  // A cleanup message cut to 7 bytes has no byte 7 and counts as not waiting.
  return at < length ? request[at] : 0;
}

// ---------------------------------------------------------------------------
// Request bodies.

void writeConnectionTexts(PipeWriter& w, const PrinterConnectionFields& c) {
  // The order of this list is the order in the message, both for a single migrated printer and for
  // each inventory entry. The port number and SNMP index are not texts, so the callers write them
  // right after this call.
  for (const std::u16string* text : {&c.printerName, &c.shareName, &c.serverName, &c.driverName, &c.location,
                                     &c.comment, &c.portMonitor, &c.portName, &c.address, &c.resolvedAddress,
                                     &c.lprQueueName, &c.snmpCommunity})
    w.wide(*text);
}

// An inventory entry's address is its IP address, else its host name; its
// resolved form is that text as an address (0.0.0.0 when it does not resolve).
PrinterConnectionFields connectionFieldsOf(const PrinterConnectionInventory& p) {
  PrinterConnectionFields f;
  f.printerName = p.printerName;
  f.shareName = p.shareName;
  f.serverName = p.serverName;
  f.driverName = p.driverName;
  f.location = p.location;
  f.comment = p.comment;
  f.portMonitor = p.portMonitor;
  f.portName = p.portName;
  f.address = p.ipAddress.empty() ? p.hostName : p.ipAddress;
  // Works on the address chosen in the line above, so the two must stay in this order.
  f.resolvedAddress = velmora::network::IPAddress(f.address).toWString();
  f.lprQueueName = p.lprQueueName;
  f.snmpCommunity = p.snmpCommunity;
  f.portNumber = p.portNumber;
  f.snmpIndex = p.snmpIndex;
  return f;
}

struct UserFacts {
  std::u16string user, domain;
};

UserFacts userOf(ServiceClientFacts& facts) {
  UserFacts u;
  facts.loggedOnUserAndDomain(u.user, u.domain);
  return u;
}

}  // namespace

// Each case writes the fields of its command in a fixed order after the 4-byte code; moving one
// shifts everything behind it for the reader. The user, domain, default printer and printer list
// come from facts and not from the request, and are asked for just in the cases that send them. A
// code without a case gives no message at all.
std::optional<std::vector<uint8_t>> buildServiceCommand(const ServiceCommandRequest& r, ServiceClientFacts& facts) {
  PipeWriter w;
  w.u32(r.code);
  switch (r.code) {
    case SERVICE_COMMAND_INSTALL_PRINTER:
      // The byte after the wait flag tells how to read the text that follows: 1 for a queue UUID,
      // 0 for a queue name. A UUID wins when the request has both.
      w.u8(r.wait).u8(r.queueUuid.empty() ? 0 : 1).wide(r.queueUuid.empty() ? r.queueName : r.queueUuid);
      w.wide(r.serverUuid);
      break;
    case SERVICE_COMMAND_DELETE_PRINTER: {
      const UserFacts u = userOf(facts);
      // The same marker as for an installation, but the text used without a UUID is the printer
      // name, not the queue name.
      w.u8(r.wait).u8(r.queueUuid.empty() ? 0 : 1).wide(r.queueUuid.empty() ? r.printerName : r.queueUuid);
      w.wide(u.user).wide(u.domain).u8(r.keep);
      break;
    }
    case SERVICE_COMMAND_DELETE_ALL_PRINTERS: {
      const UserFacts u = userOf(facts);
      w.u8(r.wait).wide(u.user).wide(u.domain);
      break;
    }
    case SERVICE_COMMAND_HOOK_PRINTER: {
      const UserFacts u = userOf(facts);
      w.u8(r.wait).wide(r.printerName).u8(r.allLocal).wide(u.user).wide(u.domain).u8(r.automatic);
      break;
    }
    case SERVICE_COMMAND_UNHOOK_PRINTER: {
      const UserFacts u = userOf(facts);
      w.u8(r.wait).wide(r.printerName).u8(r.all).wide(u.user).wide(u.domain);
      break;
    }
    case SERVICE_COMMAND_MIGRATE_PRINTERS: {
      const UserFacts u = userOf(facts);
      w.u8(r.wait).u8(r.includeNetworkPrinters).u8(r.includeOwnQueues).wide(u.user).wide(u.domain);
      w.wide(facts.defaultPrinterName());
      break;
    }
    case SERVICE_COMMAND_MIGRATE_UNC_PRINTER: {
      const UserFacts u = userOf(facts);
      w.u8(r.wait).wide(u.user).wide(u.domain).wide(facts.defaultPrinterName());
      // The connection comes from the request here, while the inventory below builds the same
      // fields from the printers it finds.
      writeConnectionTexts(w, r.connection);
      w.u16(r.connection.portNumber).u8(r.connection.snmpIndex);
      break;
    }
    case SERVICE_COMMAND_UPDATE_PRINTER:
      w.u8(r.wait).wide(r.printerName).u8(r.all).u8(r.allLocal);
      break;
    case SERVICE_COMMAND_INVENTORY: {
      const UserFacts u = userOf(facts);
      // Fetched once, before the count is written, so that the count and the entries that follow
      // describe the same list.
      const std::vector<PrinterConnectionInventory> printers = facts.printerConnections();
      w.u8(r.wait).wide(u.user).wide(u.domain).u32(static_cast<uint32_t>(printers.size()));
      for (const PrinterConnectionInventory& printer : printers) {
        const PrinterConnectionFields f = connectionFieldsOf(printer);
        writeConnectionTexts(w, f);
        w.u16(f.portNumber).u8(f.snmpIndex);
      }
      break;
    }
    case SERVICE_COMMAND_EXEC:
      w.u8(r.wait).wide(r.program).wide(r.arguments);
      break;
    case SERVICE_COMMAND_AUTO_DELETE:
      w.u8(r.wait).u32(r.days);
      break;
    case SERVICE_COMMAND_CLEANUP:
      // The wait flag comes last here, unlike in the other commands; waitFlagOf knows this
      // exception.
      w.u8(r.clearQueues).u8(r.removeModels).u8(r.removePackages).u8(r.wait);
      break;
    case SERVICE_COMMAND_REPLACE_SERVER_UUID:
      w.u8(r.wait).wide(r.queueUuid);
      break;
    default:
      return std::nullopt;
  }
  return w.take();
}

namespace {

// ---------------------------------------------------------------------------
// Result texts.

std::u16string installText(const ServiceCommandRequest& r, uint32_t result, const std::u16string& reply) {
  // The reply text has two roles. After success it is the name the printer was installed under;
  // after a failed installation by UUID it stands in the message as the printer's name, next to
  // the UUID. A failure by name does not use it.
  const bool byUuid = !r.queueUuid.empty();
  if (result == SERVICE_PIPE_SUCCESS) {
    return (byUuid ? u"Installation of printer with UUID " + r.queueUuid
                   : u"Installation of printer with name " + r.queueName) +
           u" succeeded\nPrinter was installed as " + reply;
  }
  // The result's own line is added to this. For queue name A4 and result 9 the text is
  // "Installation of printer A4 failed", then on a new line " - Printer is already installed".
  const std::u16string prefix = byUuid ? u"Installation of printer " + reply + u" failed\n(UUID: " + r.queueUuid + u")\n"
                                       : u"Installation of printer " + r.queueName + u" failed\n";
  switch (result) {
    case 2: return prefix + u" - Installation failed";
    case 3: return prefix + u" - Installation completed, but config could not be set";
    case 4: return prefix + u" - Unable to contact server";
    case 9: return prefix + u" - Printer is already installed";
    case 10: return prefix + u" - A printer with the same name already exists";
    case 11: return prefix + u" - Server reported: No driver deployed for the client OS";
    case 13: return prefix + u" - Server reported: No such queue exists";
    case 16: return prefix + u" - Velmora Client version too old (driver file format incompatibility).";
    case 17: return prefix + u" - Installation failed, client configuration error. Incorrect serverUUID configured.";
    default: return prefix + u" - " + kUnknownReply;
  }
}

std::u16string deleteText(const ServiceCommandRequest& r, uint32_t result) {
  // The keep flag changes the wording of the action, and the UUID is preferred over the name as in
  // the request. With keep set, printer name A4 and result 1 this becomes "Disable of auto delete
  // of printer A4 succeeded".
  const std::u16string d = std::u16string(r.keep ? u"Disable of auto delete" : u"Deletion") +
                           (r.queueUuid.empty() ? u" of printer " + r.printerName
                                                : u" of printer with UUID " + r.queueUuid);
  switch (result) {
    case 1: return d + u" succeeded";
    case 2: return d + u" failed";
    case 4: return d + u" failed - Unable to contact server";
    default: return d + u" failed - " + kUnknownReply;
  }
}

std::u16string hookText(const ServiceCommandRequest& r, uint32_t result) {
  // The failure wording is settled once and the rows add their reason to it. The success row
  // chooses its own text, since it does not start with these words.
  const std::u16string b = r.allLocal ? u"Hook all failed" : u"Hook failed";
  switch (result) {
    case 1: return r.allLocal ? u"Hook all local succeeded" : u"Hook succeeded";
    case 2: return b;
    case 4: return b + u" - Unable to contact server";
    case 5: return b + u" - Server replied UNAUTHORIZED";
    case 6: return b + u" - Server replied ignore";
    case 7: return b + u" - No such queue on workstation";
    case 8: return b + u" - queue was already hooked";
    default: return b + u" - " + kUnknownReply;
  }
}

std::u16string unhookText(const ServiceCommandRequest& r, uint32_t result) {
  const std::u16string b = r.all ? u"Unhook all failed" : u"Unhook failed";
  switch (result) {
    case 1: return r.all ? u"Unhook all succeeded" : u"Unhook succeeded";
    case 2: return b;
    case 4: return b + u" - Unable to contact server";
    default: return b + u" - " + kUnknownReply;
  }
}

std::u16string updateText(const ServiceCommandRequest& r, uint32_t result) {
  // all is tested first, so a request with both flags set is worded as "Update all".
  const char16_t* scope = r.all ? u"Update all" : r.allLocal ? u"Update all local" : u"Update";
  const std::u16string b = std::u16string(scope) + u" failed";
  switch (result) {
    case 1: return std::u16string(scope) + u" succeeded";
    case 2: return u"Update failed";
    case 3: return b + u" - Update completed, but config could not be set";
    case 4: return b + u" - Unable to contact server";
    case 5: return b + u" - Update (Installation) UNAUTHORIZED";
    case 7: return b + u" - no such queue on workstation";
    case 11: return b + u" - No valid driver for the client OS exists";
    case 13: return b + u" - no such queue on server";
    default: return b + u" - " + kUnknownReply;
  }
}

struct ResultRow {
  uint32_t result;
  const char16_t* text;
};

// A code whose texts do not depend on the request: its rows, then the text
// of every other result.
std::u16string tableText(std::initializer_list<ResultRow> rows, const std::u16string& other, uint32_t result) {
  for (const ResultRow& row : rows)
    if (row.result == result) return row.text;
  // Results without a row end here: a cleanup that answers 3 gives "Cleanup - " and the unknown
  // reply text.
  return other;
}

}  // namespace

// Words a result for the command that caused it. The same number can mean different things, such
// as 2, which is a failure for an installation but "found no printers" for an auto delete, so the
// code must be that of the request sent.
std::u16string serviceCommandResultText(const ServiceCommandRequest& r, uint32_t result, const std::u16string& reply) {
  // This value is no answer from the service, so it is handled before the choice by command. A
  // deletion gets "failed - " in front, the other commands the bare text.
  if (result == SERVICE_PIPE_NOT_SENT)
    return r.code == SERVICE_COMMAND_DELETE_PRINTER ? std::u16string(u"failed - ") + kPipeErrorText : kPipeErrorText;
  const std::u16string unknown = kUnknownReply;
  switch (r.code) {
    case SERVICE_COMMAND_INSTALL_PRINTER: return installText(r, result, reply);
    case SERVICE_COMMAND_DELETE_PRINTER: return deleteText(r, result);
    case SERVICE_COMMAND_DELETE_ALL_PRINTERS:
      return tableText({{1, u"Delete all succeeded"}, {2, u"Delete all failed"},
                        {4, u"Delete all failed\nUnable to contact server"}},
                       u"Delete all failed\n" + unknown, result);
    case SERVICE_COMMAND_AUTO_DELETE:
      return tableText({{1, u"Auto delete succeeded"}, {2, u"Auto delete found no printers that should be deleted"},
                        {4, u"Auto delete failed\nUnable to contact server"}},
                       u"Auto delete failed\n" + unknown, result);
    case SERVICE_COMMAND_HOOK_PRINTER: return hookText(r, result);
    case SERVICE_COMMAND_UNHOOK_PRINTER: return unhookText(r, result);
    case SERVICE_COMMAND_UPDATE_PRINTER: return updateText(r, result);
    case SERVICE_COMMAND_MIGRATE_PRINTERS:
    case SERVICE_COMMAND_MIGRATE_UNC_PRINTER:
      // Result 9 counts as success for a migration, while an installation reports it as a failure.
      return tableText({{1, u"Migrate succeeded"},
                        {2, u"Migrate failed"},
                        {4, u"Migrate failed\nUnable to contact server"},
                        {5, u"Migrate failed - server replied UNAUTHORIZED"},
                        {6, u"Migrate failed - server replied ignore"},
                        {7, u"Migrate failed - no such queue on workstation"},
                        {9, u"Migrate succeeded - already installed"},
                        {12, u"Migration disabled on server (for this workstation)"}},
                       u"Migrate failed\n" + unknown, result);
    case SERVICE_COMMAND_INVENTORY:
      return tableText({{1, u"Inventory succeeded"},
                        {2, u"Inventory failed"},
                        {4, u"Inventory failed\nUnable to contact server"},
                        {12, u"Inventory disabled on server (for this workstation)"}},
                       u"Inventory failed\n" + unknown, result);
    case SERVICE_COMMAND_EXEC:
      return tableText({{1, u"Exec succeeded"}, {2, u"Exec failed"}}, u"Exec - " + unknown, result);
    case SERVICE_COMMAND_CLEANUP:
      return tableText({{1, u"Cleanup succeeded"}, {2, u"Cleanup failed"}}, u"Cleanup - " + unknown, result);
    case SERVICE_COMMAND_REPLACE_SERVER_UUID:
      return tableText(
          {{1, u"Replace serveruuid succeeded (at least one printer queue had its UUID replaced)"},
           {2, u"Replace serveruuid did not replace serverUUIDs on any printer queues. This may not be an error."}},
          u"Replace serveruuid - " + unknown, result);
    // A command without texts of its own gives empty text, not the unknown reply text.
    default: return {};
  }
}

// The return value tells whether the message was written whole, not whether the command succeeded:
// a failed command or a missing reply still gives true. Both output pointers may be null. When the
// message does not ask for a reply, result and text are left untouched after the write.
bool sendPipeRequest(const BYTE* request, DWORD length, uint8_t* result, std::u16string* text,
                     DWORD busyWaitMilliseconds) {
  // The owner closes the pipe on each way out, and so not before the reply has been read.
  const ScopedHandle pipe(openServicePipe(busyWaitMilliseconds));
  DWORD written = 0;
  // A partly written message counts as not sent, since the reader could not find all its fields.
  if (!pipe.valid() || !WriteFile(pipe.get(), request, length, &written, nullptr) || written != length) {
    if (result) *result = SERVICE_PIPE_NOT_SENT;
    return false;
  }
  if (waitFlagOf(request, length) == 1) {
    const std::vector<uint8_t> reply = readReply(pipe.get());
    // Byte 0 of the reply is the result. An empty reply has no such byte and gets a value of its
    // own, distinct in meaning from a request that was not sent.
    if (result) *result = reply.empty() ? static_cast<uint8_t>(SERVICE_PIPE_NO_REPLY) : reply[0];
    if (text) *text = replyText(reply);
  }
  return true;
}

void LoggedOnUserFacts::loggedOnUserAndDomain(std::u16string& user, std::u16string& domain) {
  if (getLoggedOnUserAndDomain(user, domain)) return;
  // Clears what a failed lookup may have left, so that the message carries two empty texts rather
  // than half an identity.
  user.clear();
  domain.clear();
}

std::u16string LoggedOnUserFacts::defaultPrinterName() { return getDefaultPrinterName(); }

std::vector<PrinterConnectionInventory> LoggedOnUserFacts::printerConnections() {
  PrinterList list;
  list.fill(PRINTER_ENUM_CONNECTIONS, 1, 1, 1, 1, 1, 1);
  std::vector<PrinterConnectionInventory> connections;
  for (size_t i = 0; i < list.size(); ++i) {
    const CPrinterInventory& p = list[i];
    // The values are matched to the fields by position, so this order must follow the struct's
    // declaration; two swapped texts would still compile. The casts are needed because braces
    // refuse narrowing, and they cut silently: an SNMP index of 257 would become 1.
    connections.push_back({p.getPrinterName(), p.getShareName(), p.getServerName(), p.getDriverName(),
                           p.getLocation(), p.getComment(), p.getPortMonitor(), p.getPortName(), p.getIpAddress(),
                           p.getHostName(), p.getLprQueueName(), p.getSnmpCommunity(),
                           static_cast<uint16_t>(p.getPortNumber()), static_cast<uint8_t>(p.getSnmpIndex())});
  }
  return connections;
}

// The outputs are optional, and a null pointer skips that one. A code that buildServiceCommand
// does not know returns before the pipe is opened and leaves the outputs as the caller set them.
void sendServiceCommand(const ServiceCommandRequest& request, ServiceClientFacts& facts,
                        const ServiceCommandOutputs& outputs) {
  const std::optional<std::vector<uint8_t>> message = buildServiceCommand(request, facts);
  if (!message) return;
  uint8_t result = SERVICE_PIPE_NOT_SENT;
  std::u16string reply;
  sendPipeRequest(message->data(), static_cast<DWORD>(message->size()), &result, &reply);
  if (outputs.resultCode) *outputs.resultCode = result;
  if (outputs.resultText) *outputs.resultText = serviceCommandResultText(request, result, reply);
  if (outputs.replyText) *outputs.replyText = reply;
  // Set whatever the result, so the text is the name of an installed printer only when the result
  // is SERVICE_PIPE_SUCCESS.
  if (outputs.installedPrinterName && request.code == SERVICE_COMMAND_INSTALL_PRINTER)
    *outputs.installedPrinterName = reply;
}

// Packs its arguments into a request, each into the field of the same name. Many neighbouring
// arguments share a type, so the compiler does not notice two that are swapped. The connection
// fields stay at their defaults; a command that needs them goes through
// sendServiceCommandForPrinter.
void sendServiceCommandSimple(uint32_t code, uint8_t wait, const ServiceCommandOutputs& outputs,
                              const std::u16string& queueName, const std::u16string& queueUuid,
                              const std::u16string& printerName, uint8_t allLocal, uint8_t all,
                              uint8_t includeNetworkPrinters, uint8_t includeOwnQueues, uint8_t automatic,
                              uint8_t keep, const std::u16string& program, const std::u16string& arguments,
                              uint32_t days, uint8_t clearQueues, uint8_t removeModels, uint8_t removePackages,
                              const std::u16string& serverUuid, ServiceClientFacts& facts) {
  ServiceCommandRequest r;
  r.code = code;
  r.wait = wait;
  r.queueName = queueName;
  r.queueUuid = queueUuid;
  r.printerName = printerName;
  r.allLocal = allLocal;
  r.all = all;
  r.includeNetworkPrinters = includeNetworkPrinters;
  r.includeOwnQueues = includeOwnQueues;
  r.automatic = automatic;
  r.keep = keep;
  r.program = program;
  r.arguments = arguments;
  r.days = days;
  r.clearQueues = clearQueues;
  r.removeModels = removeModels;
  r.removePackages = removePackages;
  r.serverUuid = serverUuid;
  sendServiceCommand(r, facts, outputs);
}

// For commands that describe a whole printer connection; of those buildServiceCommand knows,
// SERVICE_COMMAND_MIGRATE_UNC_PRINTER is the one that writes the request's connection.
void sendServiceCommandForPrinter(uint32_t code, uint8_t wait, const ServiceCommandOutputs& outputs,
                                  const PrinterConnectionFields& connection, const std::u16string& serverUuid,
                                  ServiceClientFacts& facts) {
  ServiceCommandRequest r;
  r.code = code;
  r.wait = wait;
  r.connection = connection;
  r.serverUuid = serverUuid;
  sendServiceCommand(r, facts, outputs);
}

// parseReinstallQueueRequest reads these fields back in the same order and widths, so the two must
// change together. The result is true in all cases, and earlier contents of out are replaced.
bool buildReinstallQueueRequest(const ReinstallQueueRequest& f, std::vector<uint8_t>& out) {
  PipeWriter w;
  w.u32(SERVICE_COMMAND_REINSTALL_PRINTER).u8(f.wait);
  w.wide(f.queueUuid).wide(f.printerName).wide(f.printerAddress).wide(f.lprQueueName).wide(f.modelName);
  w.u32(f.port).u32(f.followPrint);
  out = w.take();
  return true;
}

bool buildReinstallDeleteRequest(uint8_t wait, const std::u16string& queueUuid, std::vector<uint8_t>& out) {
  PipeWriter w;
  // The same layout as the deletion in buildServiceCommand: the 1 says that a UUID follows.
  w.u32(SERVICE_COMMAND_DELETE_PRINTER).u8(wait).u8(1).wide(queueUuid);
  // Fixed texts take the places of the user and the domain, and the closing 0 is the keep flag, so
  // this is worded and sent as a real deletion.
  w.wide(u"Velmora ReinstallPrinters feature").wide(product::kProductName).u8(0);
  out = w.take();
  return true;
}

bool buildRedundancySyncRequest(uint8_t wait, std::vector<uint8_t>& out) {
  PipeWriter w;
  // Code and wait byte are the whole message: 5 bytes, the shortest length in which waitFlagOf
  // looks for the flag.
  w.u32(SERVICE_COMMAND_REDUNDANCY_SYNC).u8(wait);
  out = w.take();
  return true;
}

// No wait byte is written; the job UUID follows the code. Narrow and wide texts are mixed, and the
// port takes 16 bits here against 32 in the reinstall message, so a reader must follow the type of
// each field as well as the order.
std::vector<uint8_t> buildRedundancyPrintRequest(const RedundancyPrintRequest& f) {
  PipeWriter w;
  w.u32(SERVICE_COMMAND_REDUNDANCY_PRINT)
      .narrow(f.jobUuid)
      .wide(f.queueId)
      .wide(f.printerName)
      .wide(f.printerIp)
      .narrow(f.lprQueueName)
      .u16(f.printerPort);
  return w.take();
}

std::vector<uint8_t> buildRedundancyCancelRequest(const std::string& jobUuid) {
  PipeWriter w;
  w.u32(SERVICE_COMMAND_REDUNDANCY_CANCEL).narrow(jobUuid);
  return w.take();
}

bool parseReinstallQueueRequest(const BYTE* message, size_t size, ReinstallQueueRequest& f) {
  try {
    // A null message is read as one of length 0, whatever size says.
    pipecodec::PipeReader r(message, message ? size : 0);
    if (r.u32() != SERVICE_COMMAND_REINSTALL_PRINTER) return false;
    // The fields go into a local first and are moved to f after the last one was read, so a
    // message that breaks off halfway leaves f unchanged.
    ReinstallQueueRequest read;
    read.wait = r.u8();
    read.queueUuid = r.wide();
    read.printerName = r.wide();
    read.printerAddress = r.wide();
    read.lprQueueName = r.wide();
    read.modelName = r.wide();
    read.port = r.u32();
    read.followPrint = r.u32();
    f = std::move(read);
    return true;
  } catch (const pipecodec::PipeFieldError&) {
    return false;
  }
}
