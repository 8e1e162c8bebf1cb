/*
 * Takes a driver from an INF to the spooler in a fixed order, with the members carrying results
 * from one step to the next. The INF is opened and the model's install section found, then the
 * files are queued and copied, included INFs are appended, and monitor, print processor and driver
 * are registered. Each step returns false through fail(), which leaves the message that
 * installDriver() hands out. addPrinter() is a separate call that reuses the data type and print
 * processor found during the installation.
 */
#include "client/huxservice/inf_driver_installer.h"

#include <winspool.h>

#include <algorithm>
#include <array>

#include "common/opened_printer.h"
#include "common/scoped_handle.h"
#include "common/string_helpers.h"
#include "common/windows_error.h"

namespace {

constexpr char16_t kPrinterClassGuid[] = u"{4D36E979-E325-11CE-BFC1-08002BE10318}";
constexpr char16_t kInvalidInf[] = u"Invalid INF File";
constexpr DWORD kPrintProcessorDirectoryId = 66001;
constexpr std::array<DWORD, 2> kSystemDirectoryIds = {11, 66002};
constexpr size_t kDataTypeLimit = 22;

// Adds a backslash only where the folder lacks one, and an empty side yields the other unchanged.
// An INF path without a folder thus leaves plain names as they are.
std::u16string joinPath(const std::u16string& folder, const std::u16string& part) {
  if (folder.empty()) return part;
  if (part.empty()) return folder;
  return folder.back() == u'\\' ? folder + part : folder + u"\\" + part;
}

const char16_t* environmentOf(const OsFacts& os) {
  if (os.architecture == 9) return u"Windows x64";
  if (os.architecture == 6) return u"Windows IA64";
  return u"Windows NT x86";
}

// "name,file.dll" split at its last ",": a text without one is all name.
std::pair<std::u16string, std::u16string> splitAtLastComma(const std::u16string& text) {
  // The last comma counts, so a name may itself contain commas: "Acme, Inc,acme.dll" gives "Acme,
  // Inc" and "acme.dll".
  const size_t comma = text.rfind(u',');
  if (comma == std::u16string::npos) return {trimSpaces(text), u""};
  return {trimSpaces(text.substr(0, comma)), trimSpaces(text.substr(comma + 1))};
}

std::u16string spoolerDirectory(BOOL (*get)(LPWSTR, LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD), LPWSTR environment) {
  DWORD needed = 0;
  get(nullptr, environment, 1, nullptr, 0, &needed);
  // The size is in bytes. The buffer holds at least one character even when the size query reports
  // nothing, so data() is never null in the second call.
  std::vector<BYTE> buffer(std::max<DWORD>(needed, sizeof(WCHAR)));
  // The size query normally leaves an error behind. It is cleared because install() looks at the
  // last error after this function returns, even when a directory came back.
  SetLastError(ERROR_SUCCESS);
  if (!get(nullptr, environment, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) return u"";
  return reinterpret_cast<const char16_t*>(buffer.data());
}

std::u16string windowsInfFolder() {
  WCHAR folder[MAX_PATH] = {};
  GetWindowsDirectoryW(folder, MAX_PATH);
  return joinPath(folder, u"inf");
}

std::u16string systemDirectory() {
  WCHAR folder[MAX_PATH] = {};
  GetSystemDirectoryW(folder, MAX_PATH);
  return folder;
}

// Refuses whatever could lead out of the destination folder: separators, a drive or stream colon,
// and the two dot names.
bool isPlainFileName(const std::u16string& name) {
  return !name.empty() && name != u"." && name != u".." && name.find_first_of(u"\\/:") == std::u16string::npos;
}

bool isVendorSetup(const std::u16string& field) {
  for (const char16_t* name : {u"VENDOR_SETUP", u"vendor_setup", u"VENDORSETUP", u"vendorsetup"})
    if (field == name) return true;
  return false;
}

// Each piece gives one number, and a piece without digits gives 0, so the count is always the
// number of separators plus one. "06/21/2006" at "/" gives 6, 21 and 2006.
std::vector<WORD> numbersSplitAt(const std::u16string& text, char16_t separator) {
  std::vector<WORD> numbers;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    const auto part = trimSpaces(text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
    const auto digits = keepDigitsOnly(part);
    numbers.push_back(digits.empty() ? 0 : static_cast<WORD>(std::stoul(wideToUtf8(digits))));
    if (end == std::u16string::npos) return numbers;
    start = end + 1;
  }
}

}  // namespace

std::optional<DriverVersion> parseDriverVer(const std::u16string& text) {
  const auto [datePart, versionPart] = [&] {
    const size_t comma = text.find(u',');
    return comma == std::u16string::npos ? std::pair{text, std::u16string()}
                                         : std::pair{text.substr(0, comma), text.substr(comma + 1)};
  }();
  const auto date = numbersSplitAt(trimSpaces(datePart), datePart.find(u'/') != std::u16string::npos ? u'/' : u'-');
  // An empty date still yields one number, so the count of three also refuses empty text.
  if (date.size() != 3) return std::nullopt;
  SYSTEMTIME day{};
  day.wMonth = date[0];
  day.wDay = date[1];
  day.wYear = date[2];
  DriverVersion result;
  // The conversion also validates: month 13 or day 0 fails here, and the whole DriverVer is then
  // treated as unreadable.
  if (!SystemTimeToFileTime(&day, &result.date)) return std::nullopt;
  auto parts = versionPart.empty() ? std::vector<WORD>{} : numbersSplitAt(versionPart, u'.');
  // Missing parts become 0 and parts beyond the fourth are dropped, so the packing below always
  // shifts exactly four times.
  parts.resize(4, 0);
  // 10.0.19041.1 becomes 0x000A00004A610001, with 10 in the highest 16 bits and 1 in the lowest.
  for (WORD part : parts) result.version = (result.version << 16) | part;
  return result;
}

InfDriverInstaller::InfDriverInstaller() = default;

// Always returns false, so that a failing step can record its message and leave in one return
// statement.
bool InfDriverInstaller::fail(const std::u16string& message) {
  status_ = 0;
  message_ = message;
  return false;
}

// Must be called straight after the failed Windows call, before another call can replace the last
// error.
bool InfDriverInstaller::failWithWindowsText() { return fail(windowsErrorText(GetLastError())); }

int InfDriverInstaller::installDriver(const std::u16string& infPath, const std::u16string& model, bool pnpCheck,
                                      const MessageReceiver& receiver) {
  const bool installed = install(infPath, model, pnpCheck);
  // The INF is closed on success and failure alike, before the receiver runs, so the receiver
  // never finds it still open in this object.
  inf_.reset();
  if (installed) {
    status_ = 1;
    message_ = u"Driver Installed Successfully";
  }
  if (receiver) receiver(message_);
  return installed ? 1 : 0;
}

bool InfDriverInstaller::install(const std::u16string& infPath, const std::u16string& model, bool pnpCheck) {
  // The handle is only a probe. It gives Windows' own text for a missing or unreadable file, where
  // opening the INF would give just the general "Invalid INF File".
  if (!ScopedHandle(CreateFileW(infPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)))
    return failWithWindowsText();
  const size_t slash = infPath.find_last_of(u"\\/");
  infFolder_ = slash == std::u16string::npos ? u"" : infPath.substr(0, slash);
  // Needed before the model search, which chooses the decorated section by these facts.
  os_ = readOsFacts();
  if (!openModelSection(infPath, model, pnpCheck)) return false;
  // Set before any file is queued: it is the default destination, and queueFile() compares against
  // it to decide which files belong to the driver.
  driverDirectory_ = spoolerDirectory(&GetPrinterDriverDirectoryW, nullptr);
  // Without the driver directory the files would go nowhere the spooler looks.
  if (GetLastError() != ERROR_SUCCESS || driverDirectory_.empty()) return failWithWindowsText();
  if (!copyDriverFiles() || !appendIncludes()) return false;
  // Registration comes last because it names the files copied above and passes on the
  // dependentFiles_ list that the copying filled.
  return registerDriver(model);
}

bool InfDriverInstaller::openModelSection(const std::u16string& infPath, const std::u16string& model, bool pnpCheck) {
  inf_.reset(SetupOpenInfFileW(infPath.c_str(), nullptr, INF_STYLE_WIN4, nullptr));
  if (!inf_.get()) return fail(kInvalidInf);
  // With no file name, SetupAPI appends the INFs named by LayoutFile in the Version section. The
  // result is not checked, as many INFs have no such entry.
  SetupOpenAppendInfFileW(nullptr, inf_.get(), nullptr);
  const auto deviceClass = sectionText(u"Version", u"Class");
  const auto classGuid = sectionText(u"Version", u"ClassGUID");
  if (!deviceClass && !classGuid) return fail(kInvalidInf);
  // Class decides when it is present, and ClassGUID is looked at only without it. Both comparisons
  // are case-sensitive.
  if (deviceClass ? *deviceClass != u"Printer" : *classGuid != kPrinterClassGuid)
    return fail(u"INF File does not have printer info or might have PNP printers.");
  provider_ = sectionText(u"Version", u"Provider").value_or(u"");
  const auto signature = sectionText(u"Version", u"Signature");
  if (!signature || signature->size() >= 20)
    return fail(u"Invalid INF File, Signature directive not found in Version section.");
  // The order matters: copyInfs() reads the CopyInf lines of the install section that
  // findModelSection() stores.
  return findModelSection(model, pnpCheck) && copyInfs();
}

bool InfDriverInstaller::findModelSection(const std::u16string& model, bool pnpCheck) {
  INFCONTEXT manufacturer{};
  if (!SetupFindFirstLineW(inf_.get(), u"Manufacturer", nullptr, &manufacturer))
    return fail(u"Manufacturer section not defined in INF file.");
  std::optional<INFCONTEXT> modelLine;
  do {
    const auto base = infField(manufacturer, 1);
    // In a do-while, continue jumps to the condition, so a line without a section name still
    // advances to the next manufacturer.
    if (!base) continue;
    std::u16string section = *base;
    const auto decorations = infFieldsFrom(manufacturer, 2);
    // With "Acme,NTx86,NTamd64" on an AMD64 machine the section becomes "Acme.NTamd64". When no
    // field suits this computer, the undecorated "Acme" is searched.
    if (!decorations.empty())
      if (auto best = bestDecoration(decorations, installerDecorations(os_))) section += u"." + *best;
    INFCONTEXT line{};
    if (SetupFindFirstLineW(inf_.get(), section.c_str(), model.c_str(), &line)) {
      manufacturerSection_ = *base;
      modelLine = line;
    }
  } while (!modelLine && SetupFindNextLine(&manufacturer, &manufacturer));
  if (!modelLine) return fail(u"Model not found in INF file.");
  // On a model line, field 1 names the install section and field 2 the hardware ID.
  installSection_ = infField(*modelLine, 1).value_or(u"");
  if (pnpCheck)
    if (auto hardwareId = infField(*modelLine, 2)) {
      hardwareId_ = *hardwareId;
      if (isExcludedFromSelect(inf_.get(), os_, hardwareId_)) return fail(u"Specified Printer Model is PnP.");
    }
  INFCONTEXT copyFiles{};
  // A section without a CopyFiles line counts as unusable, so copyDriverFiles() can rely on at
  // least one.
  if (!SetupFindFirstLineW(inf_.get(), installSection_.c_str(), u"CopyFiles", &copyFiles))
    return fail(u"Install section is either incorrect or not defined for current OS in INF file.");
  return true;
}

bool InfDriverInstaller::copyInfs() {
  INFCONTEXT line{};
  for (bool more = SetupFindFirstLineW(inf_.get(), installSection_.c_str(), u"CopyInf", &line); more;
       more = SetupFindNextMatchLineW(&line, u"CopyInf", &line))
    for (const auto& name : infFieldsFrom(line, 1)) {
      const auto source = joinPath(infFolder_, name);
      WCHAR copied[MAX_PATH] = {};
      // The INF is copied into the system's INF folder without overwriting. One that is already
      // there reports ERROR_FILE_EXISTS, which counts as success, so repeated installations pass.
      if (!SetupCopyOEMInfW(source.c_str(), infFolder_.c_str(), SPOST_PATH, SP_COPY_NOOVERWRITE, copied, MAX_PATH,
                            nullptr, nullptr) &&
          GetLastError() != ERROR_FILE_EXISTS)
        return fail(u"INF File not found which specified in CopyInf directive.");
    }
  return true;
}

std::optional<std::u16string> InfDriverInstaller::sectionText(const std::u16string& section,
                                                              const char16_t* key) const {
  INFCONTEXT line{};
  // A missing line and a line without a value both come back as nothing, so callers cannot tell
  // them apart.
  if (!SetupFindFirstLineW(inf_.get(), section.c_str(), key, &line)) return std::nullopt;
  return infField(line, 1);
}

// The data section wins over the install section, so an INF may put these entries in either place.
std::optional<std::u16string> InfDriverInstaller::dataOrInstallText(const std::u16string& dataSection,
                                                                    const char16_t* key) const {
  if (auto text = sectionText(dataSection, key)) return text;
  return sectionText(installSection_, key);
}

// The processor's own section first ("SourceDisksFiles.amd64" ...), then
// the undecorated one.
std::optional<INFCONTEXT> InfDriverInstaller::findInPlatformSections(const char16_t* baseSection,
                                                                     const std::u16string& key) const {
  std::vector<std::u16string> sections;
  const bool from51 = os_.major > 5 || (os_.major == 5 && os_.minor >= 1);
  if (os_.architecture == 9 && from51) sections.push_back(std::u16string(baseSection) + u".amd64");
  if (os_.architecture == 6 && from51) sections.push_back(std::u16string(baseSection) + u".ia64");
  if (os_.architecture == 0) sections.push_back(std::u16string(baseSection) + u".x86");
  // The undecorated section goes last and is always searched. A key missing from the processor's
  // section is thus still found there.
  sections.push_back(baseSection);
  for (const auto& section : sections) {
    INFCONTEXT line{};
    if (SetupFindFirstLineW(inf_.get(), section.c_str(), key.c_str(), &line)) return line;
  }
  return std::nullopt;
}

std::u16string InfDriverInstaller::destinationDirectory(const std::u16string& section) const {
  INFCONTEXT line{};
  // The section's own line is preferred, then DefaultDestDir. With neither, the files go to the
  // driver directory.
  if (!SetupFindFirstLineW(inf_.get(), u"DestinationDirs", section.c_str(), &line) &&
      !SetupFindFirstLineW(inf_.get(), u"DestinationDirs", u"DefaultDestDir", &line))
    return driverDirectory_;
  // Stays 0 when the field is not a number. 0 matches none of the IDs below, so the driver
  // directory remains the folder.
  INT id = 0;
  SetupGetIntField(&line, 1, &id);
  std::u16string folder = driverDirectory_;
  if (static_cast<DWORD>(id) == kPrintProcessorDirectoryId)
    folder = spoolerDirectory(&GetPrintProcessorDirectoryW, nullptr);
  else if (std::find(kSystemDirectoryIds.begin(), kSystemDirectoryIds.end(), static_cast<DWORD>(id)) !=
           kSystemDirectoryIds.end())
    folder = systemDirectory();
  // The second field is a folder below the chosen one: "11,Acme" gives the system directory
  // followed by \Acme.
  const auto subFolder = infField(line, 2);
  return subFolder ? joinPath(folder, *subFolder) : folder;
}

// Collects all files of the CopyFiles lines in one queue and commits it once. Any failure while
// queueing skips the commit, so no file is copied for a list that is only partly valid.
bool InfDriverInstaller::copyDriverFiles() {
  PVOID callbackContext = SetupInitDefaultQueueCallbackEx(nullptr, INVALID_HANDLE_VALUE, 0, 0, nullptr);
  const HSPFILEQ queue = SetupOpenFileQueue();
  bool queued = callbackContext && queue != INVALID_HANDLE_VALUE ? true : failWithWindowsText();
  INFCONTEXT line{};
  for (bool more = queued && SetupFindFirstLineW(inf_.get(), installSection_.c_str(), u"CopyFiles", &line); more && queued;
       more = SetupFindNextMatchLineW(&line, u"CopyFiles", &line))
    for (const auto& field : infFieldsFrom(line, 1))
      if (queued && !isVendorSetup(field)) queued = queueCopySection(queue, field);
  const bool copied = queued && (SetupCommitFileQueueW(nullptr, queue, &SetupDefaultQueueCallbackW, callbackContext)
                                     ? true
                                     : failWithWindowsText());
  // Both are released whether or not the copy worked. The callback context must outlive the
  // commit, which uses it.
  if (queue != INVALID_HANDLE_VALUE) SetupCloseFileQueue(queue);
  if (callbackContext) SetupTermDefaultQueueCallback(callbackContext);
  return copied;
}

// A copy section's files, or the single file of an "@name" field.
bool InfDriverInstaller::queueCopySection(HSPFILEQ queue, const std::u16string& field) {
  // A negative count means that no such section exists, so the field is taken as "@name":
  // "@acme.dll" queues acme.dll under the same name at source and target.
  if (SetupGetLineCountW(inf_.get(), field.c_str()) < 0) {
    const std::u16string name = field.substr(1);
    return queueFile(queue, name, name, destinationDirectory(field));
  }
  const auto destination = destinationDirectory(field);
  INFCONTEXT line{};
  for (bool more = SetupFindFirstLineW(inf_.get(), field.c_str(), nullptr, &line); more;
       more = SetupFindNextLine(&line, &line)) {
    const auto target = infField(line, 1).value_or(u"");
    const auto source = infField(line, 2).value_or(u"");
    // A line holds the target first and then the source name. When the source is left out, the
    // file has the same name in the package.
    if (!queueFile(queue, source.empty() ? target : source, target, destination)) return false;
  }
  return true;
}

bool InfDriverInstaller::queueFile(HSPFILEQ queue, const std::u16string& sourceName, const std::u16string& targetName,
                                   const std::u16string& destination) {
  // A package's INF is outside input: its files land in their folder only.
  if (!isPlainFileName(targetName)) {
    // No Windows call has failed at this point, so the error is set by hand to give
    // failWithWindowsText() something to describe.
    SetLastError(ERROR_INVALID_NAME);
    return failWithWindowsText();
  }
  // The location is found in two steps. "acme.dll = 1,drv" in SourceDisksFiles gives disk 1 and
  // folder drv, and "1 = Disk,,,\x64" in SourceDisksNames gives \x64, so the file is taken from
  // \x64\drv below the INF's folder.
  auto fileLine = findInPlatformSections(u"SourceDisksFiles", sourceName);
  if (!fileLine) return fail(u"File Not Found in INF SourceDisksFile Section");
  const auto disk = infField(*fileLine, 1).value_or(u"");
  const auto subFolder = infField(*fileLine, 2).value_or(u"");
  auto diskLine = findInPlatformSections(u"SourceDisksNames", disk);
  if (!diskLine) return fail(u"File Path Not Found in INF SourceDisksNames Section");
  const auto tagFile = infField(*diskLine, 2).value_or(u"");
  const auto sourcePath = joinPath(infField(*diskLine, 4).value_or(u""), subFolder);
  if (!SetupQueueCopyW(queue, infFolder_.c_str(), sourcePath.c_str(), sourceName.c_str(), u"Copying..",
                       tagFile.empty() ? nullptr : tagFile.c_str(), destination.c_str(), targetName.c_str(),
                       SP_COPY_NEWER_OR_SAME))
    return failWithWindowsText();
  // Only files placed directly in the driver directory become dependent files of the driver. Those
  // bound for the system or print processor directory, or for a subfolder, are copied but not
  // listed. A name queued twice is listed once.
  if (compareNoCase(destination.c_str(), driverDirectory_.c_str()) == 0 &&
      std::find(dependentFiles_.begin(), dependentFiles_.end(), targetName) == dependentFiles_.end())
    dependentFiles_.push_back(targetName);
  return true;
}

bool InfDriverInstaller::appendIncludes() {
  INFCONTEXT line{};
  // Appending merges the other INF into inf_, so later section lookups also search what it brings.
  for (bool more = SetupFindFirstLineW(inf_.get(), installSection_.c_str(), u"Include", &line); more;
       more = SetupFindNextMatchLineW(&line, u"Include", &line))
    for (const auto& name : infFieldsFrom(line, 1))
      // An Include names an INF beside this one or one of Windows' own.
      if (!SetupOpenAppendInfFileW(joinPath(infFolder_, name).c_str(), inf_.get(), nullptr) &&
          !SetupOpenAppendInfFileW(joinPath(windowsInfFolder(), name).c_str(), inf_.get(), nullptr))
        return fail(u"INF File not found which specified in Include directive of Install Section.");
  return true;
}

bool InfDriverInstaller::installLanguageMonitor(const std::u16string& dataSection, const std::u16string& environment,
                                                std::u16string& monitorName) {
  const auto text = dataOrInstallText(dataSection, u"LanguageMonitor");
  if (!text) {
    // Without a LanguageMonitor entry nothing is installed, and the driver is registered under
    // this name.
    monitorName = u"Local Port";
    return true;
  }
  auto [name, file] = splitAtLastComma(*text);
  std::u16string env = environment;
  // The structure takes writable pointers, hence the local copies, which must live until the call
  // returns.
  MONITOR_INFO_2W info{name.data(), env.data(), file.data()};
  if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)) && GetLastError() != ERROR_PRINT_MONITOR_ALREADY_INSTALLED)
    return failWithWindowsText();
  monitorName = name;
  return true;
}

bool InfDriverInstaller::installPrintProcessor(const std::u16string& dataSection, const std::u16string& environment) {
  const auto text = dataOrInstallText(dataSection, u"PrintProcessor");
  if (!text) return true;
  auto [name, file] = splitAtLastComma(*text);
  std::u16string env = environment;
  if (!AddPrintProcessorW(nullptr, env.data(), file.data(), name.data()) &&
      GetLastError() != ERROR_PRINT_PROCESSOR_ALREADY_INSTALLED)
    return failWithWindowsText();
  // Set only after the processor is accepted. Without a PrintProcessor entry the default WinPrint
  // stays, and addPrinter() uses whichever is here.
  printProcessor_ = name;
  return true;
}

bool InfDriverInstaller::registerDriver(const std::u16string& model) {
  std::u16string environment = environmentOf(os_);
  const auto dataSection = sectionText(installSection_, u"DataSection");
  if (!dataSection) return failWithWindowsText();
  if (SetupGetLineCountW(inf_.get(), dataSection->c_str()) < 0) return fail(u"DataSetion section not found in INF File(s).");

  const auto read = [&](const char16_t* key) { return sectionText(*dataSection, key).value_or(u""); };
  std::u16string dataFile = sectionText(installSection_, u"DataFile").value_or(u"");
  // The install section's DataFile comes first, then the data section's, and further down the
  // install section's own name.
  if (dataFile.empty()) dataFile = read(u"DataFile");
  std::u16string driverFile = read(u"DriverFile");
  std::u16string configFile = read(u"ConfigFile");
  std::u16string helpFile = read(u"HelpFile");
  // Kept in a member because addPrinter() needs it after the INF is closed.
  dataType_ = dataOrInstallText(*dataSection, u"DefaultDataType").value_or(u"RAW").substr(0, kDataTypeLimit);

  std::u16string monitorName;
  // Done before the driver is added, since the driver's registration refers to the monitor by
  // name.
  if (!installLanguageMonitor(*dataSection, environment, monitorName) ||
      !installPrintProcessor(*dataSection, environment))
    return false;

  // The spooler expects a list in which each name ends in a null and one more null ends the list:
  // "a.dll\0b.dll\0\0". Without any file the list is just nulls, which reads as empty.
  std::u16string dependent;
  for (const auto& file : dependentFiles_) dependent += file + u'\0';
  dependent += u'\0';
  std::u16string name = model;
  if (driverFile.empty()) driverFile = installSection_;
  if (dataFile.empty()) dataFile = installSection_;
  // Must follow the DriverFile fallback: with neither entry given, the config file also becomes
  // the install section's name.
  if (configFile.empty()) configFile = driverFile;
  DRIVER_INFO_6W info{};
  // Driver version 3 is for Windows 2000 and later, version 2 for Windows NT 4.
  info.cVersion = os_.major > 4 ? 3 : 2;
  info.pName = name.data();
  info.pEnvironment = environment.data();
  info.pDriverPath = driverFile.data();
  info.pDataFile = dataFile.data();
  info.pConfigFile = configFile.data();
  info.pHelpFile = helpFile.empty() ? nullptr : helpFile.data();
  info.pDependentFiles = dependent.data();
  info.pMonitorName = monitorName.empty() ? nullptr : monitorName.data();
  info.pDefaultDataType = dataType_.data();
  info.pszMfgName = manufacturerSection_.data();
  info.pszHardwareID = hardwareId_.data();
  info.pszProvider = provider_.data();
  // A DriverVer in the install section overrides the general one of the Version section.
  const auto driverVer = sectionText(installSection_, u"DriverVer") ? sectionText(installSection_, u"DriverVer")
                                                                    : sectionText(u"Version", u"DriverVer");
  // Date and version stay zero when there is no DriverVer or it cannot be parsed. That does not
  // stop the installation.
  if (const auto version = driverVer ? parseDriverVer(*driverVer) : std::nullopt) {
    info.ftDriverDate = version->date;
    info.dwlDriverVersion = version->version;
  }
  // The spooler takes the files from the driver directory, where the queue put them, and with this
  // flag does not replace newer ones in use.
  if (!AddPrinterDriverExW(nullptr, 6, reinterpret_cast<PBYTE>(&info), APD_COPY_NEW_FILES))
    return failWithWindowsText();
  return true;
}

// Call it after installDriver() on the same object to use the INF's data type and print processor.
// Without that, the data type is passed as null and the processor is WinPrint.
int InfDriverInstaller::addPrinter(const std::u16string& driverName, const std::u16string& portName,
                                   const std::u16string& printerName) {
  std::u16string printer = printerName, port = portName, driver = driverName, processor = printProcessor_;
  std::u16string dataType = dataType_;
  PRINTER_INFO_2W info{};
  info.pPrinterName = printer.data();
  info.pPortName = port.data();
  info.pDriverName = driver.data();
  info.pPrintProcessor = processor.data();
  info.pDatatype = dataType.empty() ? nullptr : dataType.data();
  info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
  SetLastError(ERROR_SUCCESS);
  const ScopedPrinter created(AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)));
  // Success is a printer handle, whatever the last error says.
  if (!created) {
    const DWORD error = GetLastError();
    // A failure that sets no error would otherwise be described with the text for success.
    fail(windowsErrorText(error ? error : ERROR_INVALID_PARAMETER));
    return 0;
  }
  status_ = 1;
  message_ = u"Printer Installed Successfully";
  return 1;
}
