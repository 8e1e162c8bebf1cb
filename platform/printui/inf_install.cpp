/*
 * Turns an INF and a model name into a registered printer driver, then creates a printer that uses
 * it. The model leads to an install section, the section to the files to copy, and the copied
 * names go into the driver's registration. One open INF handle serves the INF lookups, and a step
 * that fails stops those after it. Results are Win32 error codes, so the last error is read right
 * after the call that failed.
 */
#include "inf_install.h"

#include <errhandlingapi.h>
#include <setupapi.h>
#include <winerror.h>
#include <winspool.h>

#include <optional>
#include <string>
#include <vector>

#include <platform/text.h>

namespace printui {
namespace {

// Owns the INF handle. A failed open gives INVALID_HANDLE_VALUE, not null, and a copy would close
// the same handle twice.
class OpenInf {
 public:
  explicit OpenInf(const std::u16string& path)
      : handle_(SetupOpenInfFileW(path.c_str(), nullptr, INF_STYLE_WIN4, nullptr)) {}
  ~OpenInf() {
    if (ok()) SetupCloseInfFile(handle_);
  }
  OpenInf(const OpenInf&) = delete;
  OpenInf& operator=(const OpenInf&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  HINF get() const { return handle_; }

 private:
  HINF handle_;
};

// Asks for the length first, then for the text. The length counts the terminating null, so "abc"
// reports 4 and the last resize brings it back to 3. Index 0 is the line's key; values begin at 1.
// A missing field gives an empty string.
std::u16string field(INFCONTEXT& line, DWORD index) {
  DWORD needed = 0;
  if (!SetupGetStringFieldW(&line, index, nullptr, 0, &needed) || needed == 0) return u"";
  std::u16string text(needed, u'\0');
  if (!SetupGetStringFieldW(&line, index, text.data(), needed, &needed)) return u"";
  text.resize(needed - 1);
  return text;
}

std::u16string text(HINF inf, const std::u16string& section, const char16_t* key) {
  INFCONTEXT line{};
  return SetupFindFirstLineW(inf, section.c_str(), key, &line) ? field(line, 1) : u"";
}

std::u16string joined(const std::u16string& folder, const std::u16string& part) {
  if (folder.empty() || part.empty()) return folder + part;
  return folder.back() == u'\\' ? folder + part : folder + u"\\" + part;
}

// The install section of the model: its line in any models section that a
// Manufacturer line names, plain or decorated.
std::optional<std::u16string> installSection(HINF inf, const std::u16string& model) {
  INFCONTEXT maker{};
  for (bool more = SetupFindFirstLineW(inf, u"Manufacturer", nullptr, &maker); more;
       more = SetupFindNextLine(&maker, &maker)) {
    // A line such as "Maker = Acme,NTamd64" gives the sections "Acme" and "Acme.NTamd64". The
    // plain one is searched first, and the first line found for the model wins.
    const auto base = field(maker, 1);
    std::vector<std::u16string> sections = {base};
    for (DWORD k = 2; k <= SetupGetFieldCount(&maker); ++k) sections.push_back(base + u"." + field(maker, k));
    for (const auto& section : sections) {
      INFCONTEXT line{};
      if (SetupFindFirstLineW(inf, section.c_str(), model.c_str(), &line)) return field(line, 1);
    }
  }
  return std::nullopt;
}

// The name is also the target name of the copy, so a separator, a colon or ".." could lead out of
// the driver folder.
bool isPlainName(const std::u16string& name) {
  return !name.empty() && name != u"." && name != u".." && name.find_first_of(u"\\/:") == std::u16string::npos;
}

// Queues one file from its disk's folder beside the INF.
DWORD queueFile(HINF inf, HSPFILEQ queue, const std::u16string& infFolder, const std::u16string& name,
                const std::u16string& driverFolder) {
  if (!isPlainName(name)) return ERROR_INVALID_NAME;
  INFCONTEXT file{}, disk{};
  if (!SetupFindFirstLineW(inf, u"SourceDisksFiles", name.c_str(), &file)) return ERROR_FILE_NOT_FOUND;
  if (!SetupFindFirstLineW(inf, u"SourceDisksNames", field(file, 1).c_str(), &disk)) return ERROR_FILE_NOT_FOUND;
  // Field 4 of the disk's line is its path and field 2 of the file's line a subfolder: "drv" and
  // "x64" give drv\x64 under the INF's folder.
  const auto path = joined(field(disk, 4), field(file, 2));
  if (!SetupQueueCopyW(queue, infFolder.c_str(), path.c_str(), name.c_str(), nullptr, nullptr, driverFolder.c_str(),
                       name.c_str(), SP_COPY_NEWER_OR_SAME))
    return GetLastError();
  return ERROR_SUCCESS;
}

// Queueing copies nothing. Files move when the queue is committed, so an error found while
// queueing leaves the driver folder as it was.
DWORD copyFiles(HINF inf, const std::u16string& section, const std::u16string& infFolder,
                const std::u16string& driverFolder, std::vector<std::u16string>& copied) {
  const HSPFILEQ queue = SetupOpenFileQueue();
  // INVALID_HANDLE_VALUE keeps the default callback from showing a progress window. The commit
  // hands this context to the callback, so it is released only afterwards.
  PVOID context = SetupInitDefaultQueueCallbackEx(nullptr, INVALID_HANDLE_VALUE, 0, 0, nullptr);
  DWORD error = ERROR_SUCCESS;
  INFCONTEXT line{};
  for (bool more = SetupFindFirstLineW(inf, section.c_str(), u"CopyFiles", &line); more && !error;
       more = SetupFindNextMatchLineW(&line, u"CopyFiles", &line))
    for (DWORD k = 1; k <= SetupGetFieldCount(&line) && !error; ++k) {
      const auto name = field(line, k);
      std::vector<std::u16string> files;
      INFCONTEXT entry{};
      // An entry "@a.dll" is the file itself; other entries name a section whose lines give one
      // file each.
      if (!name.empty() && name[0] == u'@') files.push_back(name.substr(1));
      for (bool each = SetupFindFirstLineW(inf, name.c_str(), nullptr, &entry); each && name[0] != u'@';
           each = SetupFindNextLine(&entry, &entry))
        files.push_back(field(entry, 1));
      for (const auto& file : files) {
        if (!error) error = queueFile(inf, queue, infFolder, file, driverFolder);
        copied.push_back(file);
      }
    }
  if (!error && !SetupCommitFileQueueW(nullptr, queue, &SetupDefaultQueueCallbackW, context)) error = GetLastError();
  SetupTermDefaultQueueCallback(context);
  SetupCloseFileQueue(queue);
  return error;
}

std::u16string driverFolder() {
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  // The size is in bytes, not characters.
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed))
    return u"";
  return folder;
}

DWORD installDriver(const std::u16string& infPath, const std::u16string& model) {
  OpenInf inf(infPath);
  if (!inf.ok()) return GetLastError();
  // With no file name given, SetupAPI appends the files that the INF's LayoutFile entry lists. The
  // result is not checked, so an INF without that entry goes on with its own lines.
  SetupOpenAppendInfFileW(nullptr, inf.get(), nullptr);
  const auto section = installSection(inf.get(), model);
  if (!section) return ERROR_UNKNOWN_PRINTER_DRIVER;
  const auto target = driverFolder();
  if (target.empty()) return GetLastError();
  const size_t slash = infPath.find_last_of(u"\\/");
  const auto infFolder = slash == std::u16string::npos ? std::u16string() : infPath.substr(0, slash);
  std::vector<std::u16string> copied;
  if (DWORD error = copyFiles(inf.get(), *section, infFolder, target, copied)) return error;

  const auto data = text(inf.get(), *section, u"DataSection");
  // The install section's own entry wins; the section named by DataSection is asked only when that
  // entry is missing or empty.
  const auto read = [&](const char16_t* key) {
    auto value = text(inf.get(), *section, key);
    return value.empty() ? text(inf.get(), data, key) : value;
  };
  std::u16string name = model, driver = read(u"DriverFile"), dataFile = read(u"DataFile");
  std::u16string config = read(u"ConfigFile"), help = read(u"HelpFile"), dependent;
  // The list ends with an extra null: a.dll and b.dll become "a.dll\0b.dll\0\0".
  for (const auto& file : copied) dependent += file + u'\0';
  dependent += u'\0';
  DRIVER_INFO_3W info{};
  info.cVersion = 3;
  // The structure only points into the local strings, which must stay alive and unchanged until
  // the call below returns.
  info.pName = name.data();
  info.pDriverPath = driver.data();
  info.pDataFile = dataFile.data();
  // Without a ConfigFile entry the driver file doubles as the configuration file.
  info.pConfigFile = config.empty() ? driver.data() : config.data();
  info.pHelpFile = help.empty() ? nullptr : help.data();
  info.pDependentFiles = dependent.data();
  return AddPrinterDriverExW(nullptr, 3, reinterpret_cast<PBYTE>(&info), APD_COPY_NEW_FILES) ? ERROR_SUCCESS
                                                                                             : GetLastError();
}

bool driverInstalled(const std::u16string& model) {
  DWORD needed = 0, count = 0;
  // This call only measures the buffer; a size of 0 means there is nothing to search. The names
  // found later point into that buffer.
  EnumPrinterDriversW(nullptr, nullptr, 1, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed);
  if (!needed || !EnumPrinterDriversW(nullptr, nullptr, 1, buffer.data(), needed, &needed, &count)) return false;
  const auto* drivers = reinterpret_cast<const DRIVER_INFO_1W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i)
    if (platform::equalsNoCase(drivers[i].pName, model)) return true;
  return false;
}

}  // namespace

DWORD installPrinter(const Command& command) {
  const auto printer = command.value(u"/b");
  const auto model = command.value(u"/m");
  const auto port = command.value(u"/r");
  if (!printer || !model || !port) return ERROR_INVALID_PARAMETER;
  // The driver comes first because AddPrinterW refuses a driver name that is not installed.
  if (!(command.has(u"/u") && driverInstalled(*model))) {
    if (DWORD error = installDriver(command.value(u"/f").value_or(u""), *model)) return error;
  }
  std::u16string name = *printer, portName = *port, driverName = *model, processor = u"WinPrint";
  PRINTER_INFO_2W info{};
  info.pPrinterName = name.data();
  info.pPortName = portName.data();
  info.pDriverName = driverName.data();
  info.pPrintProcessor = processor.data();
  info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
  const HANDLE created = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  // A failure that left no last error would otherwise return 0, which callers read as success.
  if (!created) return GetLastError() ? GetLastError() : ERROR_INVALID_PARAMETER;
  // This releases the handle only; the new printer stays.
  ClosePrinter(created);
  return ERROR_SUCCESS;
}

}  // namespace printui
