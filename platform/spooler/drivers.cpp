// The driver calls of the spooler API.
#include <errhandlingapi.h>
#include <platform/text.h>
#include <platform/buffer_packer.h>
#include <platform/handles.h>
#include <platform/spooler_protocol.h>
#include <platform/spooler_records.h>
#include <winerror.h>
#include <winspool.h>

#include <cstring>
#include <vector>

#include "printer_handle.h"

namespace {

using platform::WireReader;
using platform::WireWriter;
using platform::spooler::DriverRecord;

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// A REG_MULTI_SZ-style list: texts each ended by a NUL, then one more NUL.
std::vector<std::u16string> textsOf(LPCWSTR list) {
  std::vector<std::u16string> texts;
  // The walk ends at the first empty text: a, NUL, b, NUL, NUL gives a and b. A null list gives no
  // texts.
  for (const WCHAR* p = list; p && *p; p += std::u16string(p).size() + 1) texts.emplace_back(p);
  return texts;
}

// Builds the list as one string with embedded NULs: a.dll and b.dll become folder\a.dll, NUL,
// folder\b.dll, NUL. An empty folder leaves the texts as they are, which is how previous names are
// packed. An empty list still takes the space of a single NUL.
WCHAR* addTextList(platform::BufferPacker& packer, const std::vector<std::u16string>& texts, const std::u16string& folder) {
  std::u16string all;
  for (const auto& t : texts) all += (folder.empty() ? t : folder + u"\\" + t) + u'\0';
  // addText appends the final NUL.
  return packer.addText(all);
}

// 0 doubles as the mark of a level these calls do not serve; EnumPrinterDriversW and
// GetPrinterDriverW test for it before they use the size.
size_t structSize(DWORD level) {
  switch (level) {
    case 1: return sizeof(DRIVER_INFO_1W);
    case 2: return sizeof(DRIVER_INFO_2W);
    case 3: return sizeof(DRIVER_INFO_3W);
    case 6: return sizeof(DRIVER_INFO_6W);
    default: return 0;
  }
}

// The driver folder of a record's environment and version, for its files'
// full paths.
std::u16string folderOf(const DriverRecord& d) {
  // An environment not listed below falls to the x64 folder. Windows NT x86 gives
  // C:\Windows\System32\spool\drivers\W32X86\3.
  std::u16string folder = u"x64";
  if (d.environment == u"Windows NT x86") folder = u"W32X86";
  else if (d.environment == u"Windows 4.0") folder = u"WIN40";
  else if (d.environment == u"Windows IA64") folder = u"IA64";
  else if (d.environment == u"Windows ARM64") folder = u"ARM64";
  return u"C:\\Windows\\System32\\spool\\drivers\\" + folder + u"\\3";
}

// Fills one structure and packs its texts behind the fixed area. Each level is built in a
// DRIVER_INFO_6W, of which levels 2 and 3 are leading parts. It has to run through the texts even
// without a slot, because adding them is what measures the size that finish reports.
void packDriver(DWORD level, const DriverRecord& d, platform::BufferPacker& packer, BYTE* slot) {
  const std::u16string folder = folderOf(d);
  // A file the driver does not have stays empty and does not turn into the bare folder path.
  auto path = [&](const std::u16string& file) { return file.empty() ? file : folder + u"\\" + file; };
  DRIVER_INFO_6W info{};
  info.cVersion = d.version;
  info.pName = packer.addText(d.name);
  if (level >= 2) {
    info.pEnvironment = packer.addText(d.environment);
    info.pDriverPath = packer.addText(path(d.driverFile));
    info.pDataFile = packer.addText(path(d.dataFile));
    info.pConfigFile = packer.addText(path(d.configFile));
  }
  if (level >= 3) {
    info.pHelpFile = packer.addText(path(d.helpFile));
    info.pDependentFiles = addTextList(packer, d.dependentFiles, folder);
    info.pMonitorName = packer.addText(d.monitorName);
    info.pDefaultDataType = packer.addText(d.defaultDatatype);
  }
  if (level >= 6) {
    info.pszzPreviousNames = addTextList(packer, d.previousNames, u"");
    // Low half first, the order FILETIME declares: 0x0000000200000001 splits into 1 and 2.
    // AddPrinterDriverExW joins the halves the same way round.
    info.ftDriverDate = {static_cast<DWORD>(d.driverDate), static_cast<DWORD>(d.driverDate >> 32)};
    info.dwlDriverVersion = d.driverVersion;
    info.pszMfgName = packer.addText(d.manufacturer);
    info.pszOEMUrl = packer.addText(d.oemUrl);
    info.pszHardwareID = packer.addText(d.hardwareId);
    info.pszProvider = packer.addText(d.provider);
  }
  if (!slot) return;
  // DRIVER_INFO_1W is just the name, with no version in front, so its copy starts at pName and not
  // at the start of the structure.
  if (level == 1) std::memcpy(slot, &info.pName, sizeof(DRIVER_INFO_1W));
  else std::memcpy(slot, &info, structSize(level));
}

}  // namespace

BOOL AddPrinterDriverExW(LPWSTR name, DWORD level, PBYTE driverInfo, DWORD copyFlags) {
  if (name && *name) return fail(ERROR_INVALID_NAME);  // remote print servers are not served
  if (level != 2 && level != 3 && level != 6) return fail(ERROR_INVALID_LEVEL);
  if (!driverInfo) return fail(ERROR_INVALID_PARAMETER);
  // Levels 2, 3 and 6 share their leading members.
  const auto* i = reinterpret_cast<const DRIVER_INFO_6W*>(driverInfo);
  DriverRecord d;
  d.version = i->cVersion;
  d.name = platform::textOrEmpty(i->pName);
  d.environment = platform::textOrEmpty(i->pEnvironment);
  d.driverFile = platform::textOrEmpty(i->pDriverPath);
  d.dataFile = platform::textOrEmpty(i->pDataFile);
  d.configFile = platform::textOrEmpty(i->pConfigFile);
  // The level guards the reads: a caller's level 2 structure ends after pConfigFile, so later
  // members lie outside its memory.
  if (level >= 3) {
    d.helpFile = platform::textOrEmpty(i->pHelpFile);
    d.dependentFiles = textsOf(i->pDependentFiles);
    d.monitorName = platform::textOrEmpty(i->pMonitorName);
    d.defaultDatatype = platform::textOrEmpty(i->pDefaultDataType);
  }
  if (level == 6) {
    d.previousNames = textsOf(i->pszzPreviousNames);
    d.driverDate = (static_cast<uint64_t>(i->ftDriverDate.dwHighDateTime) << 32) | i->ftDriverDate.dwLowDateTime;
    d.driverVersion = i->dwlDriverVersion;
    d.manufacturer = platform::textOrEmpty(i->pszMfgName);
    d.oemUrl = platform::textOrEmpty(i->pszOEMUrl);
    d.hardwareId = platform::textOrEmpty(i->pszHardwareID);
    d.provider = platform::textOrEmpty(i->pszProvider);
  }
  WireWriter request;
  request.u32(platform::spooler::kOpAddPrinterDriver).u32(copyFlags);
  platform::spooler::writeDriverFields(request, d);
  auto reply = platform::spooler::call(request);
  if (!reply.ok) return fail(reply.error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL AddPrinterDriverW(LPWSTR name, DWORD level, LPBYTE driverInfo) {
  return AddPrinterDriverExW(name, level, driverInfo, APD_COPY_NEW_FILES);
}

BOOL EnumPrinterDriversW(LPWSTR name, LPWSTR environment, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                         LPDWORD returned) {
  if (name && *name) return fail(ERROR_INVALID_NAME);
  if (!structSize(level)) return fail(ERROR_INVALID_LEVEL);
  if (!needed || !returned) return fail(RPC_X_NULL_REF_POINTER);
  *returned = 0;
  WireWriter request;
  request.u32(platform::spooler::kOpEnumPrinterDrivers).optionalText(environment);
  auto reply = platform::spooler::call(request);
  if (!reply.ok) return fail(reply.error);
  WireReader r(reply.payload);
  // The reply gives the number of drivers, then their records one after another, so they have to
  // be read in order.
  std::vector<DriverRecord> drivers(r.u32());
  for (auto& d : drivers) d = platform::spooler::readDriverFields(r);
  const size_t each = structSize(level);
  // The structures form an array at the front and the texts follow: with 3 drivers the fixed area
  // is 3 times each, and the last structure starts at 2 times each. With no drivers it is 0 bytes,
  // which succeeds.
  platform::BufferPacker packer(buffer, size, drivers.size() * each);
  for (size_t k = 0; k < drivers.size(); ++k)
    packDriver(level, drivers[k], packer, packer.fixedArea() ? packer.fixedArea() + k * each : nullptr);
  const BOOL ok = packer.finish(needed);
  // The count stays 0 when the buffer was too short, as the structures are then incomplete; needed
  // has the full size by then.
  if (ok) *returned = static_cast<DWORD>(drivers.size());
  return ok;
}

BOOL GetPrinterDriverW(HANDLE printer, LPWSTR environment, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
  uint32_t id = 0;
  if (!platform::spooler::printerHandleId(printer, &id)) return FALSE;
  if (!structSize(level)) return fail(ERROR_INVALID_LEVEL);
  WireWriter request;
  request.u32(platform::spooler::kOpGetPrinterDriver).u32(id).optionalText(environment);
  auto reply = platform::spooler::call(request);
  if (!reply.ok) return fail(reply.error);
  WireReader r(reply.payload);
  const DriverRecord d = platform::spooler::readDriverFields(r);
  platform::BufferPacker packer(buffer, size, structSize(level));
  // There is a single structure, so the fixed area itself is the slot; when there is none the
  // texts are still measured.
  packDriver(level, d, packer, packer.fixedArea());
  return packer.finish(needed);
}

BOOL DeletePrinterDriverExW(LPWSTR name, LPWSTR environment, LPWSTR driverName, DWORD deleteFlags,
                            DWORD /*versionFlag*/) {
  if (name && *name) return fail(ERROR_INVALID_NAME);
  // A null environment is passed on for the spooler to deal with, but the driver name has to be
  // there, as it is sent as a plain text.
  if (!driverName) return fail(ERROR_INVALID_PARAMETER);
  WireWriter request;
  request.u32(platform::spooler::kOpDeletePrinterDriver).optionalText(environment).text(driverName).u32(deleteFlags);
  auto reply = platform::spooler::call(request);
  return reply.ok ? TRUE : fail(reply.error);
}

BOOL AddPrintProcessorW(LPWSTR name, LPWSTR environment, LPWSTR pathName, LPWSTR printProcessorName) {
  if (name && *name) return fail(ERROR_INVALID_NAME);
  // Both texts are required; the environment alone may be null.
  if (!pathName || !printProcessorName) return fail(ERROR_INVALID_PARAMETER);
  WireWriter request;
  request.u32(platform::spooler::kOpAddPrintProcessor).optionalText(environment).text(pathName).text(printProcessorName);
  auto reply = platform::spooler::call(request);
  return reply.ok ? TRUE : fail(reply.error);
}
