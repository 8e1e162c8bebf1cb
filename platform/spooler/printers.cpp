// The printer calls of the spooler API.
#include <errhandlingapi.h>
#include <platform/text.h>
#include <platform/buffer_packer.h>
#include <platform/handles.h>
#include <platform/spooler_protocol.h>
#include <platform/spooler_records.h>
#include "connections.h"
#include "printer_handle.h"
#include "standin_driver.h"
#include <winerror.h>
#include <winspool.h>

#include <cstring>
#include <vector>

namespace {

using platform::WireReader;
using platform::WireWriter;
using platform::spooler::PrinterRecord;

bool serverHandleOf(HANDLE printer, uint32_t* id) { return platform::spooler::printerHandleId(printer, id); }

// Wraps the object number at the start of a reply in a handle of this process. Call it only after
// reply.ok has been checked, since a refused request has no such number to read.
HANDLE newHandle(const platform::spooler::Reply& reply) {
  WireReader r(reply.payload);
  return platform::insertHandle(std::make_shared<platform::spooler::PrinterHandle>(r.u32()));
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Also the test for a served level: 0 means no structure exists for it here, and callers turn that
// into ERROR_INVALID_LEVEL.
size_t structSize(DWORD level) {
  switch (level) {
    case 1: return sizeof(PRINTER_INFO_1W);
    case 2: return sizeof(PRINTER_INFO_2W);
    case 4: return sizeof(PRINTER_INFO_4W);
    case 5: return sizeof(PRINTER_INFO_5W);
    case 8: return sizeof(PRINTER_INFO_8W);
    case 9: return sizeof(PRINTER_INFO_9W);
    default: return 0;
  }
}

// Lays one printer out at the given level: its structure at `slot`, its
// texts and data in the packer's variable area.
void packPrinter(DWORD level, const PrinterRecord& p, platform::BufferPacker& packer, BYTE* slot) {
  // The structures start zeroed, so members not set below, such as pServerName at levels 2 and 4,
  // reach the caller as null or 0. A null slot skips only the copy; the texts still go to the
  // packer, so the needed size covers them.
  switch (level) {
    case 1: {
      PRINTER_INFO_1W info{};
      info.Flags = 0x00800000;  // PRINTER_ENUM_ICON8: a printer
      // Joined with commas even when a part is empty: name P1, driver D and no location give
      // "P1,D,".
      info.pDescription = packer.addText(p.name + u"," + p.driverName + u"," + p.location);
      info.pName = packer.addText(p.name);
      info.pComment = packer.addText(p.comment);
      if (slot) std::memcpy(slot, &info, sizeof info);
      break;
    }
    case 2: {
      PRINTER_INFO_2W info{};
      info.pPrinterName = packer.addText(p.name);
      info.pShareName = packer.addText(p.shareName);
      info.pPortName = packer.addText(p.portName);
      info.pDriverName = packer.addText(p.driverName);
      info.pComment = packer.addText(p.comment);
      info.pLocation = packer.addText(p.location);
      info.pSepFile = packer.addText(p.sepFile);
      info.pPrintProcessor = packer.addText(p.printProcessor);
      info.pDatatype = packer.addText(p.datatype);
      info.pParameters = packer.addText(p.parameters);
      // An absent DEVMODE or security descriptor leaves a null pointer instead of one to zero
      // bytes.
      if (!p.devMode.empty())
        info.pDevMode = reinterpret_cast<LPDEVMODEW>(packer.addBytes(p.devMode.data(), p.devMode.size()));
      if (!p.securityDescriptor.empty())
        info.pSecurityDescriptor = packer.addBytes(p.securityDescriptor.data(), p.securityDescriptor.size());
      info.Attributes = p.attributes;
      info.Priority = p.priority;
      info.DefaultPriority = p.defaultPriority;
      info.StartTime = p.startTime;
      info.UntilTime = p.untilTime;
      info.Status = p.status;
      info.cJobs = p.jobCount;
      if (slot) std::memcpy(slot, &info, sizeof info);
      break;
    }
    case 4: {
      PRINTER_INFO_4W info{};
      info.pPrinterName = packer.addText(p.name);
      info.Attributes = p.attributes;
      if (slot) std::memcpy(slot, &info, sizeof info);
      break;
    }
    case 5: {
      PRINTER_INFO_5W info{};
      info.pPrinterName = packer.addText(p.name);
      info.pPortName = packer.addText(p.portName);
      info.Attributes = p.attributes;
      info.DeviceNotSelectedTimeout = p.deviceNotSelectedTimeout;
      info.TransmissionRetryTimeout = p.transmissionRetryTimeout;
      if (slot) std::memcpy(slot, &info, sizeof info);
      break;
    }
  }
}

}  // namespace

// Asks the spooler to open a printer and turns the number it answers with into a local handle. The
// result is set to null before the request, so after a refusal the caller holds no leftover value.
BOOL OpenPrinterW(LPWSTR printerName, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults) {
  if (!printer) return fail(ERROR_INVALID_PARAMETER);
  *printer = nullptr;
  WireWriter request;
  // The name may be null, hence optional text. Without defaults the caller asks for the right to
  // use the printer, not to administer it.
  request.u32(platform::spooler::kOpOpenPrinter)
      .optionalText(printerName)
      .u32(defaults ? defaults->DesiredAccess : PRINTER_ACCESS_USE);
  // Sent only when given, and no flag in the request tells that it is there, so it has to remain
  // the last field. Its length is the public part plus the driver's private part, for example 220
  // + 100 = 320 bytes.
  if (defaults && defaults->pDevMode)
    request.blob(defaults->pDevMode,
                 static_cast<size_t>(defaults->pDevMode->dmSize) + defaults->pDevMode->dmDriverExtra);
  auto reply = platform::spooler::call(request);
  if (!reply.ok) return fail(reply.error);
  *printer = newHandle(reply);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Gives up both sides of a handle: the entry in this process and the object in the spooler.
BOOL ClosePrinter(HANDLE printer) {
  uint32_t id = 0;
  if (!serverHandleOf(printer, &id)) return FALSE;
  // The number was read first because it cannot be looked up once the handle is gone. The handle
  // is removed before the spooler answers, so it is invalid afterwards even if the request fails.
  platform::removeHandle(printer);
  WireWriter request;
  request.u32(platform::spooler::kOpClosePrinter).u32(id);
  auto reply = platform::spooler::call(request);
  if (!reply.ok) return fail(reply.error);
  return TRUE;
}

HANDLE AddPrinterW(LPWSTR serverName, DWORD level, LPBYTE printerInfo) {
  // A null or empty server name means this computer.
  if (serverName && *serverName) {
    SetLastError(ERROR_INVALID_NAME);  // remote print servers are not served
    return nullptr;
  }
  if (level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return nullptr;
  }
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(printerInfo);
  // Only the printer's name is required at this point; other texts may be null, and the spooler
  // judges the rest.
  if (!info || !info->pPrinterName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  PrinterRecord record;
  record.name = info->pPrinterName;
  record.shareName = platform::textOrEmpty(info->pShareName);
  record.portName = platform::textOrEmpty(info->pPortName);
  record.driverName = platform::textOrEmpty(info->pDriverName);
  record.comment = platform::textOrEmpty(info->pComment);
  record.location = platform::textOrEmpty(info->pLocation);
  record.sepFile = platform::textOrEmpty(info->pSepFile);
  // A null print processor or datatype keeps whatever value a new PrinterRecord starts with, while
  // the texts around them become empty.
  if (info->pPrintProcessor) record.printProcessor = info->pPrintProcessor;
  if (info->pDatatype) record.datatype = info->pDatatype;
  record.parameters = platform::textOrEmpty(info->pParameters);
  record.attributes = info->Attributes;
  // A priority of 0 is taken as not given and becomes 1, the lowest printer priority.
  record.priority = info->Priority ? info->Priority : 1;
  record.defaultPriority = info->DefaultPriority;
  record.startTime = info->StartTime;
  record.untilTime = info->UntilTime;
  if (info->pDevMode) {
    // The cast widens the sum before the addition. The copy takes the private part too, which
    // directly follows the dmSize bytes.
    const size_t size = static_cast<size_t>(info->pDevMode->dmSize) + info->pDevMode->dmDriverExtra;
    const auto* bytes = reinterpret_cast<const BYTE*>(info->pDevMode);
    record.devMode.assign(bytes, bytes + size);
  }
  WireWriter request;
  request.u32(platform::spooler::kOpAddPrinter);
  // The record goes through the shared writer, so the field order is the one readPrinterFields
  // expects.
  platform::spooler::writePrinterFields(request, record);
  auto reply = platform::spooler::call(request);
  if (!reply.ok) {
    SetLastError(reply.error);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return newHandle(reply);
}

// Asks the spooler to delete the printer but keeps the handle in this process; ClosePrinter is
// still needed to release it.
BOOL DeletePrinter(HANDLE printer) {
  uint32_t id = 0;
  if (!serverHandleOf(printer, &id)) return FALSE;
  WireWriter request;
  request.u32(platform::spooler::kOpDeletePrinter).u32(id);
  auto reply = platform::spooler::call(request);
  return reply.ok ? TRUE : fail(reply.error);
}

// Levels 8 and 9: the printer's global DEVMODE (the driver's defaults when
// it has none) and the caller's own (none until the caller sets one).
BOOL getPrinterDevMode(uint32_t id, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
  WireWriter request;
  // The two operations answer differently: level 8 gets the full printer record, from which the
  // DEVMODE is picked, and level 9 gets a single blob. The branch below must match this choice.
  request.u32(level == 8 ? platform::spooler::kOpGetPrinter : platform::spooler::kOpGetUserDevMode).u32(id);
  auto reply = platform::spooler::call(request);
  if (!reply.ok) return fail(reply.error);
  WireReader r(reply.payload);
  platform::Bytes devMode;
  if (level == 8) {
    const PrinterRecord record = platform::spooler::readPrinterFields(r);
    // The stored DEVMODE is used only if isDriverDevMode accepts it; otherwise the defaults are
    // made from the printer's name.
    devMode = platform::spooler::isDriverDevMode(record.devMode) ? record.devMode
                                                                  : platform::spooler::defaultDevMode(record.name);
  } else {
    devMode = r.blob();
  }
  // PRINTER_INFO_9W has the same single pointer member as PRINTER_INFO_8W, so one structure serves
  // both levels.
  platform::BufferPacker packer(buffer, size, sizeof(PRINTER_INFO_8W));
  PRINTER_INFO_8W info{};
  // Empty bytes, as for a user who has set nothing, give success with a null pDevMode.
  if (!devMode.empty()) info.pDevMode = reinterpret_cast<LPDEVMODEW>(packer.addBytes(devMode.data(), devMode.size()));
  if (packer.fixedArea()) std::memcpy(packer.fixedArea(), &info, sizeof info);
  return packer.finish(needed);
}

// Checks the handle first, then the level, and only then asks the spooler. A buffer that is too
// small is therefore found after the request, when the texts' lengths are known.
BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
  uint32_t id = 0;
  if (!serverHandleOf(printer, &id)) return FALSE;
  if (!structSize(level)) return fail(ERROR_INVALID_LEVEL);
  // These levels return a DEVMODE that has to be chosen first, so they take their own path;
  // packPrinter has no layout for them.
  if (level == 8 || level == 9) return getPrinterDevMode(id, level, buffer, size, needed);
  WireWriter request;
  request.u32(platform::spooler::kOpGetPrinter).u32(id);
  auto reply = platform::spooler::call(request);
  if (!reply.ok) return fail(reply.error);
  WireReader r(reply.payload);
  const PrinterRecord record = platform::spooler::readPrinterFields(r);
  platform::BufferPacker packer(buffer, size, structSize(level));
  // With a single printer the start of the fixed area is its slot.
  packPrinter(level, record, packer, packer.fixedArea());
  return packer.finish(needed);
}

// Builds one request in two steps: a head common to all levels, then fields that depend on the
// level. The checks are mixed in with the building, which is harmless because nothing is sent
// before the end; an early return just drops the request.
BOOL SetPrinterW(HANDLE printer, DWORD level, LPBYTE info, DWORD command) {
  uint32_t id = 0;
  if (!serverHandleOf(printer, &id)) return FALSE;
  WireWriter request;
  request.u32(platform::spooler::kOpSetPrinter).u32(id).u32(level).u32(command);
  // Flattens a DEVMODE with its private part. Null gives no bytes, which reaches the spooler as an
  // empty blob.
  auto devModeBytes = [](const DEVMODEW* d) {
    platform::Bytes bytes;
    if (d) {
      const auto* p = reinterpret_cast<const BYTE*>(d);
      bytes.assign(p, p + d->dmSize + d->dmDriverExtra);
    }
    return bytes;
  };
  if (level == 0) {
    // At level 0 info matters only for this command, where it points to the new status as a DWORD.
    // Other commands add nothing to the head, and info is ignored.
    if (command == PRINTER_CONTROL_SET_STATUS) {
      if (!info) return fail(ERROR_INVALID_PARAMETER);
      request.u32(*reinterpret_cast<const DWORD*>(info));
    }
  } else if (!info) {
    // This and the next check come before the level is examined, so an unknown level with null
    // info or a nonzero command reports ERROR_INVALID_PARAMETER, not ERROR_INVALID_LEVEL.
    return fail(ERROR_INVALID_PARAMETER);
  } else if (command != 0) {
    return fail(ERROR_INVALID_PARAMETER);
  } else if (level == 2) {
    const auto* i = reinterpret_cast<const PRINTER_INFO_2W*>(info);
    // Here the structure is taken literally: null texts become empty, including print processor
    // and datatype, and a priority of 0 is sent as 0. AddPrinterW fills in defaults for these
    // three instead.
    PrinterRecord r;
    r.name = platform::textOrEmpty(i->pPrinterName);
    r.shareName = platform::textOrEmpty(i->pShareName);
    r.portName = platform::textOrEmpty(i->pPortName);
    r.driverName = platform::textOrEmpty(i->pDriverName);
    r.comment = platform::textOrEmpty(i->pComment);
    r.location = platform::textOrEmpty(i->pLocation);
    r.sepFile = platform::textOrEmpty(i->pSepFile);
    r.printProcessor = platform::textOrEmpty(i->pPrintProcessor);
    r.datatype = platform::textOrEmpty(i->pDatatype);
    r.parameters = platform::textOrEmpty(i->pParameters);
    r.attributes = i->Attributes;
    r.priority = i->Priority;
    r.defaultPriority = i->DefaultPriority;
    r.startTime = i->StartTime;
    r.untilTime = i->UntilTime;
    r.status = i->Status;
    r.devMode = devModeBytes(i->pDevMode);
    // A level 2 change must name the printer; null and empty names are refused alike.
    if (r.name.empty()) return fail(ERROR_INVALID_PRINTER_NAME);
    platform::spooler::writePrinterFields(request, r);
  } else if (level == 5) {
    const auto* i = reinterpret_cast<const PRINTER_INFO_5W*>(info);
    // Level 5 covers only these five members, so they are written one by one instead of as a full
    // record that would carry blanks for the others.
    request.text(platform::textOrEmpty(i->pPrinterName)).text(platform::textOrEmpty(i->pPortName)).u32(i->Attributes);
    request.u32(i->DeviceNotSelectedTimeout).u32(i->TransmissionRetryTimeout);
  } else if (level == 8 || level == 9) {
    // Both levels hold just a DEVMODE pointer, so one cast serves them. The level in the head
    // tells the spooler whether the printer's global settings or the caller's own are meant.
    const auto* i = reinterpret_cast<const PRINTER_INFO_8W*>(info);
    request.blob(devModeBytes(i->pDevMode));
  } else {
    return fail(ERROR_INVALID_LEVEL);
  }
  auto reply = platform::spooler::call(request);
  if (!reply.ok) return fail(reply.error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Lists the spooler's printers and, on request, the user's connections, as one array of structures
// with the texts behind it.
BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                   LPDWORD returned) {
  if (!structSize(level)) return fail(ERROR_INVALID_LEVEL);
  if (!needed || !returned) return fail(RPC_X_NULL_REF_POINTER);
  *returned = 0;
  WireWriter request;
  request.u32(platform::spooler::kOpEnumPrinters).u32(flags).optionalText(name);
  auto reply = platform::spooler::call(request);
  if (!reply.ok) return fail(reply.error);
  WireReader r(reply.payload);
  std::vector<PrinterRecord> printers(r.u32());
  // The records follow the count without separators, so they are read in sequence and in full,
  // even for levels that show only a few fields.
  for (auto& p : printers) p = platform::spooler::readPrinterFields(r);
  // Connections come from a source other than the reply and are placed after the spooler's
  // printers. They are added before the sizes are worked out, so they count in *needed and
  // *returned.
  if (flags & PRINTER_ENUM_CONNECTIONS) {
    auto connections = platform::spooler::userPrinterConnections();
    printers.insert(printers.end(), connections.begin(), connections.end());
  }
  if (printers.empty()) {  // none to list: success with nothing, whatever the buffer
    *needed = 0;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  const size_t each = structSize(level);
  // Room for the whole array is claimed before any text: with 3 printers the slots start at 0,
  // each and 2 * each. When there is no fixed area, null slots are passed and only the size is
  // gathered.
  platform::BufferPacker packer(buffer, size, printers.size() * each);
  for (size_t i = 0; i < printers.size(); ++i)
    packPrinter(level, printers[i], packer, packer.fixedArea() ? packer.fixedArea() + i * each : nullptr);
  const BOOL ok = packer.finish(needed);
  // On failure *returned keeps its 0, so a caller does not walk structures that were not
  // delivered.
  if (ok) *returned = static_cast<DWORD>(printers.size());
  return ok;
}
