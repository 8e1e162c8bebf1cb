// The spooler's printer drivers and print processors.
#include <errhandlingapi.h>
#include <fileapi.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <winbase.h>
#include <winerror.h>
#include <winspool.h>

#include <filesystem>
#include <set>

#include "dispatcher.h"
#include "driver_store.h"
#include "open_handles.h"
#include "printer_store.h"

namespace platform::spooler {
namespace {

// Takes either kind of slash: "C:\x\a.dll" gives "a.dll", and a path that ends in a slash gives an
// empty name.
std::u16string baseName(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// A folder does not count as existing, nor does a path that has no host counterpart.
bool exists(const std::u16string& windowsPath) {
  auto host = hostPath(windowsPath);
  std::error_code ec;
  return host && std::filesystem::is_regular_file(*host, ec);
}

// Brings one driver file into the environment's version folder: a full path
// is copied from there; a bare name is taken from the driver folder (where
// installers stage files) or found in the version folder already.
DWORD installFile(const Environment& e, std::u16string* file) {
  if (file->empty()) return ERROR_SUCCESS;
  const std::u16string name = baseName(*file);
  // An empty name comes from a path ending in a slash. The two dot names stand for folders, and
  // ".." would lead out of the version folder.
  if (name.empty() || name == u"." || name == u"..") return ERROR_INVALID_PARAMETER;
  const std::u16string target = driverVersionDirectory(e, 3) + u"\\" + name;
  // baseName only ever shortens, so a difference in length means that a folder was given.
  const bool hasFolder = name.size() != file->size();
  const std::u16string source = hasFolder ? *file : driverDirectory(e) + u"\\" + name;
  // The source wins over a file already in the version folder and overwrites it, because FALSE
  // tells CopyFileW not to fail on an existing target. If the source is missing, the file already
  // there is accepted, for a full path too.
  if (exists(source)) {
    if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) return GetLastError();
  } else if (!exists(target)) {
    return ERROR_FILE_NOT_FOUND;
  }
  *file = name;
  // The caller's text is now the bare name, which is the form the record stores and
  // deletePrinterDriver later joins to the version folder.
  return ERROR_SUCCESS;
}

// Looks through every printer by driver name alone, whatever environment the driver belongs to. A
// printer whose record can't be read is skipped.
bool driverInUse(const std::u16string& name) {
  for (const auto& printerName : printerNames())
    if (auto printer = readPrinter(printerName); printer && equalsNoCase(printer->driverName, name)) return true;
  return false;
}

// Installs the files first and writes the record last, so a driver is not recorded when one of its
// files could not be brought in. Files copied before such a failure stay in the version folder.
Bytes addPrinterDriver(CallContext& c, WireReader& r) {
  r.u32();  // copy flags: files are always brought into the version folder
  DriverRecord d = readDriverFields(r);
  if (!c.callerIsAdministrator()) return failure(ERROR_ACCESS_DENIED);
  const auto e = findEnvironment(d.environment);
  if (!e) return failure(ERROR_INVALID_ENVIRONMENT);
  if (d.name.empty() || d.name.find(u'\\') != std::u16string::npos || d.driverFile.empty() || d.dataFile.empty() ||
      d.configFile.empty())
    return failure(ERROR_INVALID_PARAMETER);
  // CopyFileW does not create folders, so the version folder has to be there before the first file
  // is installed.
  if (auto host = hostPath(driverVersionDirectory(*e, 3))) {
    std::error_code ec;
    std::filesystem::create_directories(*host, ec);
  }
  for (auto* file : {&d.driverFile, &d.dataFile, &d.configFile, &d.helpFile})
    if (DWORD error = installFile(*e, file); error != ERROR_SUCCESS) return failure(error);
  for (auto& file : d.dependentFiles)
    if (DWORD error = installFile(*e, &file); error != ERROR_SUCCESS) return failure(error);
  // Stores the environment's own spelling and the fixed version 3, whatever the caller sent, to
  // match the folder and the key that are used.
  d.environment = e->name;
  d.version = 3;
  if (auto existing = readDriver(*e, d.name)) d.name = existing->name;  // keep the first spelling
  return writeDriver(*e, d) ? success() : failure(ERROR_ACCESS_DENIED);
}

Bytes enumPrinterDrivers(CallContext&, WireReader& r) {
  std::u16string environment;
  r.optionalText(&environment);
  const auto e = findEnvironment(environment);
  if (!e) return failure(ERROR_INVALID_ENVIRONMENT);
  const auto drivers = listDrivers(*e);
  WireWriter w;
  w.u32(static_cast<uint32_t>(drivers.size()));
  for (const auto& d : drivers) writeDriverFields(w, d);
  return success(w);
}

// The handle only supplies the printer's name. The printer is read again on each call, so a change
// of its driver shows up through handles opened earlier, and a printer deleted since then gives
// ERROR_INVALID_PRINTER_NAME.
Bytes getPrinterDriver(CallContext& c, WireReader& r) {
  auto object = OpenHandles::of(c.connection).find(r.u32());
  std::u16string environment;
  r.optionalText(&environment);
  if (!object || object->kind != OpenObject::Kind::kPrinter) return failure(ERROR_INVALID_HANDLE);
  const auto e = findEnvironment(environment);
  if (!e) return failure(ERROR_INVALID_ENVIRONMENT);
  auto printer = readPrinter(object->name);
  if (!printer) return failure(ERROR_INVALID_PRINTER_NAME);
  auto driver = readDriver(*e, printer->driverName);
  if (!driver) return failure(ERROR_UNKNOWN_PRINTER_DRIVER);
  WireWriter w;
  writeDriverFields(w, *driver);
  return success(w);
}

Bytes deletePrinterDriver(CallContext& c, WireReader& r) {
  std::u16string environment;
  r.optionalText(&environment);
  const std::u16string name = r.text();
  const uint32_t flags = r.u32();
  if (!c.callerIsAdministrator()) return failure(ERROR_ACCESS_DENIED);
  const auto e = findEnvironment(environment);
  if (!e) return failure(ERROR_INVALID_ENVIRONMENT);
  // From here on the stored spelling is used rather than the caller's.
  auto driver = readDriver(*e, name);
  if (!driver) return failure(ERROR_UNKNOWN_PRINTER_DRIVER);
  if (driverInUse(driver->name)) return failure(ERROR_PRINTER_DRIVER_IN_USE);
  // The record must go before the files are sorted out below: the listing would otherwise still
  // hold this driver, and its own main files would count as needed.
  if (!deleteDriverRecord(*e, driver->name)) return failure(ERROR_ACCESS_DENIED);
  // Either flag leads to the same clean-up; without them the files are left in place.
  if (flags & (DPD_DELETE_UNUSED_FILES | DPD_DELETE_ALL_FILES)) {
    // Files another driver still names stay.
    std::set<std::u16string> kept;
    for (const auto& other : listDrivers(*e))
      for (const auto& f : {other.driverFile, other.dataFile, other.configFile, other.helpFile}) kept.insert(upcase(f));
    std::vector<std::u16string> files = {driver->driverFile, driver->dataFile, driver->configFile, driver->helpFile};
    files.insert(files.end(), driver->dependentFiles.begin(), driver->dependentFiles.end());
    // The result of DeleteFileW is not looked at, so the call still succeeds when a file can't be
    // removed. Names are compared in upper case, as "A.DLL" and "a.dll" mean the same file.
    for (const auto& f : files)
      if (!f.empty() && !kept.count(upcase(f))) DeleteFileW((driverVersionDirectory(*e, 3) + u"\\" + f).c_str());
  }
  return success();
}

Bytes addPrintProcessor(CallContext& c, WireReader& r) {
  std::u16string environment;
  r.optionalText(&environment);
  const std::u16string file = r.text();
  const std::u16string name = r.text();
  if (!c.callerIsAdministrator()) return failure(ERROR_ACCESS_DENIED);
  const auto e = findEnvironment(environment);
  if (!e) return failure(ERROR_INVALID_ENVIRONMENT);
  // The file must be a bare name, as it is looked up in one fixed folder and stored without a
  // path; "sub\p.dll" is refused because its base name "p.dll" differs.
  if (name.empty() || name.find(u'\\') != std::u16string::npos || file.empty() || baseName(file) != file)
    return failure(ERROR_INVALID_PARAMETER);
  // The processor's file must already be in the print processor folder.
  if (!exists(std::u16string(u"C:\\Windows\\System32\\spool\\prtprocs\\") + e->folder + u"\\" + file))
    return failure(ERROR_FILE_NOT_FOUND);
  return writePrintProcessor(*e, name, file) ? success() : failure(ERROR_ACCESS_DENIED);
}

}  // namespace

void registerDriverOps(Dispatcher& d) {
  d.add(kOpAddPrinterDriver, addPrinterDriver);
  d.add(kOpEnumPrinterDrivers, enumPrinterDrivers);
  d.add(kOpGetPrinterDriver, getPrinterDriver);
  d.add(kOpDeletePrinterDriver, deletePrinterDriver);
  d.add(kOpAddPrintProcessor, addPrintProcessor);
}

}  // namespace platform::spooler
