/*
 * Runs the command line that a text file in a driver package carries, and looks up whether a
 * driver name is installed. The pre- and post-install entry points pass their own switch, file
 * name and time-out to one common path: read the first line, split it, refuse quotes in the
 * values, substitute, quote each argument again, log and run. A missing or unusable file ends that
 * path silently, while a refused value is logged. The functions share no state.
 */
#include "client/huxservice/driver_package_programs.h"

#include <shellapi.h>
#include <winspool.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "client/huxservice/temporary_file.h"
#include "common/file_helpers.h"
#include "common/process_helpers.h"
#include "common/string_helpers.h"

namespace {

constexpr size_t kMaxProgramFileBytes = 260;

// "C:\pkg" and "a.exe" give "C:\pkg\a.exe"; "C:\" gets no second backslash, and an empty folder
// leaves the name alone.
std::u16string inFolder(const std::u16string& folder, const std::u16string& name) {
  if (folder.empty() || folder.back() == u'\\') return folder + name;
  return folder + u"\\" + name;
}

// The file's first line, as UTF-16; nothing for a file of a size outside
// 1 to 260 bytes or text that is not UTF-8.
std::optional<std::u16string> firstLineOf(const std::u16string& path) {
  const auto bytes = readWholeFile(path);
  // The limit counts the whole file, so a 20-byte first line in a 300-byte file is refused too.
  if (!bytes || bytes->empty() || bytes->size() > kMaxProgramFileBytes) return std::nullopt;
  std::string line(bytes->begin(), bytes->end());
  // Without a line end, find gives npos and substr keeps the whole text; "a.exe /s\r\nmore" is cut
  // to "a.exe /s".
  line = line.substr(0, line.find('\n'));
  line = line.substr(0, line.find('\r'));
  try {
    return utf8ToWide(line);
  } catch (const std::range_error&) {
    return std::nullopt;
  }
}

std::vector<std::u16string> splitArguments(const std::u16string& line) {
  int count = 0;
  // The array and its strings are one block, so they are copied out before LocalFree. A failed
  // split gives null and so an empty list, which the caller does not run.
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::u16string> arguments;
  for (int i = 0; argv && i < count; ++i) arguments.emplace_back(argv[i]);
  if (argv) LocalFree(argv);
  return arguments;
}

void substitute(std::u16string& argument, const DriverPackageQueue& queue) {
  replaceAllInPlace(argument, u"%DRIVERUUID%", utf8ToWide(queue.packageId));
  replaceAllInPlace(argument, u"%PRINTERMODEL%", queue.model);
  replaceAllInPlace(argument, u"%PRINTERNAME%", queue.printerName);
  replaceAllInPlace(argument, u"%QUEUENAME%", queue.printerName);
  replaceAllInPlace(argument, u"%UPDATE%", queue.update ? u"true" : u"false");
}

// The update flag needs no check: it only becomes "true" or "false".
bool hasQuote(const DriverPackageQueue& queue) {
  return queue.packageId.find('"') != std::string::npos || queue.model.find(u'"') != std::u16string::npos ||
         queue.printerName.find(u'"') != std::u16string::npos;
}

// A program named without a folder that the package holds is the package's
// own, as it was when the program started in its folder.
std::u16string programOf(const std::u16string& name, const std::u16string& folder) {
  if (name.find_first_of(u"\\/:") != std::u16string::npos) return name;
  // The exact name wins over the one with ".exe" added; if the folder holds neither, the name is
  // returned unchanged.
  for (const auto& candidate : {name, name + u".exe"})
    if (fileExists(inFolder(folder, candidate))) return inFolder(folder, candidate);
  return name;
}

void runWhenOn(bool on, const std::u16string& fileName, int32_t timeoutSeconds, const std::u16string& packageFolder,
               const DriverPackageQueue& queue, DriverProgramLog log) {
  if (on) runInstallExecFile(fileName, packageFolder, timeoutSeconds, queue, log);
}

}  // namespace

void runInstallExecFile(const std::u16string& fileName, const std::u16string& packageFolder, int32_t timeoutSeconds,
                        const DriverPackageQueue& queue, DriverProgramLog log) {
  const std::u16string path = inFolder(packageFolder, fileName);
  if (!fileExists(path)) return;
  const auto line = firstLineOf(path);
  if (!line) return;
  auto arguments = splitArguments(*line);
  if (arguments.empty() || arguments[0].empty()) return;
  // Checked before substituting: afterwards a quote from a value could not be told from one the
  // line itself held.
  if (hasQuote(queue)) {
    log("Not running " + wideToUtf8(path) + ": a value for its command line holds a quote");
    return;
  }
  std::u16string command;
  for (size_t i = 0; i < arguments.size(); ++i) {
    substitute(arguments[i], queue);
    // The program is looked up after its own placeholders are replaced, so a placeholder may form
    // part of its name.
    if (i == 0) arguments[0] = programOf(arguments[0], packageFolder);
    command += (i ? u" " : u"") + quoteCommandLineArgument(arguments[i]);
  }
  log("Running " + wideToUtf8(path) + ": " + wideToUtf8(command));
  // Zero or less becomes 1; cast directly, -1 would turn into 4294967295.
  runAndPollIn(packageFolder, command, static_cast<DWORD>(timeoutSeconds > 0 ? timeoutSeconds : 1));
}

void runPreInstallExec(const ServiceSettings& settings, const std::u16string& packageFolder,
                       const DriverPackageQueue& queue, DriverProgramLog log) {
  runWhenOn(settings.preInstallExec, kPreInstallExecFile, settings.preInstallExecTimeout, packageFolder, queue, log);
}

void runPostInstallExec(const ServiceSettings& settings, const std::u16string& packageFolder,
                        const DriverPackageQueue& queue, DriverProgramLog log) {
  runWhenOn(settings.postInstallExec, kPostInstallExecFile, settings.postInstallExecTimeout, packageFolder, queue,
            log);
}

bool isPrinterDriverInstalled(const std::u16string& model) {
  DWORD needed = 0, returned = 0;
  // Called without a buffer, this only reports the bytes needed; 0 means there is nothing to list.
  EnumPrinterDriversW(nullptr, nullptr, 1, nullptr, 0, &needed, &returned);
  if (needed == 0) return false;
  std::vector<BYTE> buffer(needed);
  if (!EnumPrinterDriversW(nullptr, nullptr, 1, buffer.data(), needed, &needed, &returned)) return false;
  // The pName pointers lead into the buffer, so it must outlive the loop.
  const auto* drivers = reinterpret_cast<const DRIVER_INFO_1W*>(buffer.data());
  const std::u16string wanted = toUpperCase(model);
  for (DWORD i = 0; i < returned; ++i)
    if (drivers[i].pName && toUpperCase(drivers[i].pName) == wanted) return true;
  return false;
}
