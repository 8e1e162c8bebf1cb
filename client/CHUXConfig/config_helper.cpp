/*
 * Turns a whole command line into one action and an exit code. The line is parsed into arguments
 * only to count them and to fill the apply mode. The run mode instead passes on the raw remainder
 * of the line, so the quoting of the inner command survives.
 */
#include "client/CHUXConfig/config_helper.h"

#include <shellapi.h>
#include <windows.h>

#include <vector>

#include "client/huxservice/printer_config_file.h"
#include "client/huxservice/temporary_file.h"
#include "common/file_helpers.h"
#include "common/process_helpers.h"

namespace {

constexpr int kApplied = 0;
constexpr int kNotApplied = 1;
// Equals kNotApplied, so a caller can read an exit code of 1 only if it knows which mode it asked
// for.
constexpr int kRunEnded = 1;
constexpr int kRunNotStarted = 0;

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::vector<std::u16string> argumentsOf(const std::u16string& commandLine) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &count);
  std::vector<std::u16string> arguments;
  // Starts at 1 to drop the program name. A failed parse yields no arguments, which ends as
  // kNotApplied.
  for (int i = 1; argv && i < count; ++i) arguments.emplace_back(argv[i]);
  if (argv) LocalFree(argv);
  return arguments;
}

int applyFile(const std::u16string& file, const std::u16string& printerName, bool preferencesOnly) {
  if (getFileSize(file) == 0) return kNotApplied;
  const auto blob = readWholeFile(file);
  if (!blob || blob->empty()) return kNotApplied;
  const int32_t result =
      applyPrinterConfigFile(printerName, blob->data(), static_cast<DWORD>(blob->size()), preferencesOnly);
  return result == kConfigApplied ? kApplied : kNotApplied;
}

int runCommand(const std::u16string& commandLine) {
  return runToEnd(u"", commandLine) ? kRunEnded : kRunNotStarted;
}

}  // namespace

// For "C:\a b\x.exe" one "two three" the result is one "two three", quotes kept. An unclosed
// opening quote swallows the line and gives an empty result.
std::u16string argumentsOfCommandLine(const std::u16string& commandLine) {
  size_t at = 0;
  if (!commandLine.empty() && commandLine[0] == u'"') {
    const size_t close = commandLine.find(u'"', 1);
    at = close == std::u16string::npos ? commandLine.size() : close + 1;
  }
  while (at < commandLine.size() && !isBlank(commandLine[at])) ++at;
  while (at < commandLine.size() && isBlank(commandLine[at])) ++at;
  return commandLine.substr(at);
}

int runConfigHelper(const std::u16string& commandLine) {
  const auto arguments = argumentsOf(commandLine);
  if (arguments.size() == 3) return applyFile(arguments[0], arguments[1], arguments[2] == u"1");
  if (arguments.size() > 3) return runCommand(argumentsOfCommandLine(commandLine));
  return kNotApplied;
}
