// The spooler's printers: handles, adding, deleting, reading and listing.
#include <platform/text.h>
#include <winerror.h>
#include <winspool.h>

#include "dispatcher.h"
#include "job_queue.h"
#include "jobs.h"
#include "open_handles.h"
#include "ports.h"
#include "printer_security.h"
#include "printer_store.h"
#include "user_devmodes.h"

namespace platform::spooler {
namespace {

// Rights that only administrators are granted on a printer or the server.
constexpr ACCESS_MASK kAdministrativeRights = PRINTER_ACCESS_ADMINISTER | SERVER_ACCESS_ADMINISTER |
                                              0x00010000 /* DELETE */ | 0x00040000 /* WRITE_DAC */ |
                                              0x00080000 /* WRITE_OWNER */ | 0x10000000 /* GENERIC_ALL */ |
                                              0x40000000 /* GENERIC_WRITE */;

Bytes handleReply(uint32_t id) {
  WireWriter w;
  w.u32(id);
  return success(w);
}

// Turns a name into a handle. No name or an empty one means the server itself, an Xcv name is
// answered by openXcv, and anything else must be an existing printer.
Bytes openPrinter(CallContext& c, WireReader& r) {
  std::u16string name;
  const bool named = r.optionalText(&name);
  ACCESS_MASK access = r.u32();
  Bytes devMode;
  // The DEVMODE may be missing at the end of the request; the handle then holds an empty one.
  if (!r.atEnd()) devMode = r.blob();
  // This replaces the whole mask, so it must come before the test for administrative rights. A
  // user who is not an administrator gets PRINTER_ACCESS_USE and passes that test.
  if (access & 0x02000000 /* MAXIMUM_ALLOWED */) access = c.callerIsAdministrator() ? PRINTER_ALL_ACCESS : PRINTER_ACCESS_USE;
  if ((access & kAdministrativeRights) && !c.callerIsAdministrator()) return failure(ERROR_ACCESS_DENIED);
  // Xcv names start with a comma, which no printer name may contain, so they must be picked out
  // before the printer lookup.
  if (named)
    if (auto xcv = openXcv(c, name, access)) return *xcv;
  OpenObject object;
  object.devMode = std::move(devMode);
  object.access = access;
  object.owner = c.connection.peer;
  if (!named || name.empty()) {
    object.kind = OpenObject::Kind::kServer;
  } else {
    auto printer = readPrinter(name);
    if (!printer) return failure(ERROR_INVALID_PRINTER_NAME);
    object.kind = OpenObject::Kind::kPrinter;
    // Keeps the name as stored, not as typed by the caller, so later calls through the handle use
    // one spelling.
    object.name = printer->name;
  }
  return handleReply(OpenHandles::of(c.connection).add(std::move(object)));
}

Bytes closePrinter(CallContext& c, WireReader& r) {
  auto& handles = OpenHandles::of(c.connection);
  const uint32_t id = r.u32();
  // The document has to be ended while the object can still be found, before its id is removed.
  if (auto object = handles.find(id)) endOpenDocument(*object);
  return handles.remove(id) ? success() : failure(ERROR_INVALID_HANDLE);
}

Bytes addPrinter(CallContext& c, WireReader& r) {
  PrinterRecord record = readPrinterFields(r);
  if (!c.callerIsAdministrator()) return failure(ERROR_ACCESS_DENIED);
  if (!isValidPrinterName(record.name)) return failure(ERROR_INVALID_PRINTER_NAME);
  if (record.portName.empty()) return failure(ERROR_UNKNOWN_PORT);
  if (record.driverName.empty()) return failure(ERROR_UNKNOWN_PRINTER_DRIVER);
  // The lookup ignores case, so "laser" is refused when "Laser" exists.
  if (readPrinter(record.name)) return failure(ERROR_PRINTER_ALREADY_EXISTS);
  record.attributes |= PRINTER_ATTRIBUTE_LOCAL;
  // Stores a descriptor in every new record: the one supplied if it can be read, otherwise the
  // default.
  const auto security = selfRelativeBytes(printerSecurity(record));
  record.securityDescriptor.assign(security.begin(), security.end());
  if (!writePrinter(record)) return failure(ERROR_ACCESS_DENIED);
  // The new printer comes back open with full access, which is why the administrator check above
  // has to come first.
  OpenObject object{OpenObject::Kind::kPrinter, record.name, PRINTER_ALL_ACCESS, c.connection.peer, nullptr, {}};
  return handleReply(OpenHandles::of(c.connection).add(std::move(object)));
}

// The printer behind a handle, with the right asked for.
std::shared_ptr<OpenObject> printerHandle(CallContext& c, uint32_t id, ACCESS_MASK right, DWORD* error) {
  auto object = OpenHandles::of(c.connection).find(id);
  if (!object || object->kind != OpenObject::Kind::kPrinter) {
    *error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  // Asking for right 0 checks only that the handle is a printer's. Callers get the reason through
  // error, which is set only when the result is null.
  if (right && !(object->access & right) && (object->access & PRINTER_ALL_ACCESS) != PRINTER_ALL_ACCESS) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return object;
}

Bytes deletePrinter(CallContext& c, WireReader& r) {
  DWORD error = 0;
  auto object = printerHandle(c, r.u32(), PRINTER_ACCESS_ADMINISTER, &error);
  if (!object) return failure(error);
  // Another handle may have deleted the printer already; this tells that case from a deletion the
  // registry refused.
  if (!readPrinter(object->name)) return failure(ERROR_INVALID_PRINTER_NAME);
  return deletePrinterRecord(object->name) ? success() : failure(ERROR_ACCESS_DENIED);
}

Bytes getPrinter(CallContext& c, WireReader& r) {
  DWORD error = 0;
  auto object = printerHandle(c, r.u32(), 0, &error);
  if (!object) return failure(error);
  auto printer = readPrinter(object->name);
  if (!printer) return failure(ERROR_INVALID_PRINTER_NAME);
  // The job count is not part of the stored record, so it is filled in from the jobs on each call.
  printer->jobCount = jobCountOf(printer->name);
  WireWriter w;
  writePrinterFields(w, *printer);
  return success(w);
}

// Needs no handle and checks no rights. Flags that include none of the three kinds below give a
// successful reply with a count of 0.
Bytes enumPrinters(CallContext&, WireReader& r) {
  const DWORD flags = r.u32();
  std::u16string name;
  r.optionalText(&name);
  if (!name.empty()) return failure(ERROR_INVALID_NAME);  // remote print servers are not served
  WireWriter w;
  std::vector<PrinterRecord> printers;
  // A printer deleted between listing the names and reading its record is skipped. The records are
  // gathered first because their number precedes them on the wire.
  if (flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_DEFAULT | PRINTER_ENUM_NAME))
    for (const auto& printerName : printerNames())
      if (auto printer = readPrinter(printerName)) {
        printer->jobCount = jobCountOf(printer->name);
        printers.push_back(std::move(*printer));
      }
  w.u32(static_cast<uint32_t>(printers.size()));
  for (const auto& printer : printers) writePrinterFields(w, printer);
  return success(w);
}

// The level says which fields follow in the request. Most cases change the record in memory and
// fall through to the single write at the end; those that return early have stored their change
// already or do not change the record.
Bytes setPrinter(CallContext& c, WireReader& r) {
  const uint32_t id = r.u32();
  const uint32_t level = r.u32();
  const uint32_t command = r.u32();
  DWORD error = 0;
  // A user's own DEVMODE needs only use of the printer; everything else
  // administers it.
  auto object = printerHandle(c, id, level == 9 ? PRINTER_ACCESS_USE : PRINTER_ACCESS_ADMINISTER, &error);
  if (!object) return failure(error);
  auto printer = readPrinter(object->name);
  if (!printer) return failure(ERROR_INVALID_PRINTER_NAME);
  switch (level) {
    case 0:
      switch (command) {
        case PRINTER_CONTROL_PAUSE: printer->status |= PRINTER_STATUS_PAUSED; break;
        case PRINTER_CONTROL_RESUME:
          printer->status &= ~static_cast<DWORD>(PRINTER_STATUS_PAUSED);
          // The resumed state is written before the queue is told, so that a queue reading the
          // record again does not still find the printer paused.
          if (!writePrinter(*printer)) return failure(ERROR_ACCESS_DENIED);
          JobQueue::instance().printerStateChanged();
          return success();
        case PRINTER_CONTROL_SET_STATUS: printer->status = r.u32(); break;
        case PRINTER_CONTROL_PURGE:
          if (!purgePrinterJobs(object->name)) return failure(ERROR_INVALID_PRINTER_COMMAND);
          return success();
        default: return failure(ERROR_INVALID_PRINTER_COMMAND);
      }
      break;
    case 2: {
      PrinterRecord changed = readPrinterFields(r);
      // An empty DEVMODE or security descriptor means "not given" and keeps the stored one; it
      // cannot be used to clear it.
      changed.devMode = changed.devMode.empty() ? printer->devMode : changed.devMode;
      changed.securityDescriptor =
          changed.securityDescriptor.empty() ? printer->securityDescriptor : changed.securityDescriptor;
      if (changed.portName.empty()) return failure(ERROR_UNKNOWN_PORT);
      if (changed.driverName.empty()) return failure(ERROR_UNKNOWN_PRINTER_DRIVER);
      if (!equalsNoCase(changed.name, printer->name)) {
        // A new name renames the printer: its key moves with it.
        if (!isValidPrinterName(changed.name)) return failure(ERROR_INVALID_PRINTER_NAME);
        if (readPrinter(changed.name)) return failure(ERROR_PRINTER_ALREADY_EXISTS);
        // The new key is written before the old one is deleted, so a failed write leaves the
        // printer under its old name.
        if (!writePrinter(changed)) return failure(ERROR_ACCESS_DENIED);
        deletePrinterRecord(printer->name);
        // The object is shared with the handle table, so this handle goes on working under the new
        // name.
        object->name = changed.name;
        return success();
      }
      // Names that differ only in case count as the same printer, and the stored spelling wins:
      // sending "laser" for "Laser" changes the other fields but not the name.
      changed.name = printer->name;
      printer = changed;
      break;
    }
    case 5: {
      // The name is still read, because the fields behind it can only be reached in order.
      r.text();  // the printer's name is not changed at this level
      const std::u16string port = r.text();
      if (port.empty()) return failure(ERROR_UNKNOWN_PORT);
      printer->portName = port;
      printer->attributes = r.u32();
      printer->deviceNotSelectedTimeout = r.u32();
      printer->transmissionRetryTimeout = r.u32();
      break;
    }
    case 8:
      printer->devMode = r.blob();
      break;
    case 9:
      // Stored under the caller's own uid and apart from the printer record, so one user's
      // settings leave the others' and the printer's default alone.
      return writeUserDevMode(object->name, c.connection.peer.uid, r.blob()) ? success() : failure(ERROR_ACCESS_DENIED);
    default:
      return failure(ERROR_INVALID_LEVEL);
  }
  return writePrinter(*printer) ? success() : failure(ERROR_ACCESS_DENIED);
}

// Right 0 lets any printer handle read, and the uid comes from the connection, not the request, so
// callers see only their own DEVMODE.
Bytes getUserDevMode(CallContext& c, WireReader& r) {
  DWORD error = 0;
  auto object = printerHandle(c, r.u32(), 0, &error);
  if (!object) return failure(error);
  WireWriter w;
  w.blob(readUserDevMode(object->name, c.connection.peer.uid));
  return success(w);
}

}  // namespace

void registerPrinterOps(Dispatcher& d) {
  d.add(kOpOpenPrinter, openPrinter);
  d.add(kOpClosePrinter, closePrinter);
  d.add(kOpAddPrinter, addPrinter);
  d.add(kOpDeletePrinter, deletePrinter);
  d.add(kOpGetPrinter, getPrinter);
  d.add(kOpEnumPrinters, enumPrinters);
  d.add(kOpSetPrinter, setPrinter);
  d.add(kOpGetUserDevMode, getUserDevMode);
}

}  // namespace platform::spooler
