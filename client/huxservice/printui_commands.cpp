/*
 * Builds a command line in layers and runs it: the values are checked for quotes, toolCommand
 * picks one of three printui forms, and printUiInstallCommand puts the launcher program in front.
 * The three named installers differ in the PrintUiInstall fields they fill, and those fields
 * select the form. The outcome is read from the printer, not from the tool's own result.
 */
#include "client/huxservice/printui_commands.h"

#include "client/huxservice/fixed_format.h"
#include "client/huxservice/inf_model_catalog.h"
#include "common/opened_printer.h"
#include "common/process_helpers.h"

namespace {

constexpr size_t kPrintUiBuffer = 260;
constexpr DWORD kPrintUiPolls = 900;

const char16_t* baseCommand(int32_t method) {
  switch (method) {
    case 1: return u"rundll32 printui.dll,PrintUIEntry /z /if /Gw";
    case 2: return u"rundll32 printui.dll,PrintUIEntry /z /if";
    default: return u"rundll32 printui.dll,PrintUIEntry /z /if /q";
  }
}

bool anyQuote(std::initializer_list<const std::u16string*> values) {
  for (const auto* value : values)
    if (value->find(u'"') != std::u16string::npos) return true;
  return false;
}

std::optional<std::u16string> toolCommand(const PrintUiInstall& i) {
  // An INF path takes precedence over a package folder; `strict` has no effect in this form or the
  // next.
  if (!i.infPath.empty())
    return formatWideFixed(kPrintUiBuffer, u"%s /q /u /b \"%s\" /r \"%s\" /m \"%s\" /f \"%s\"", baseCommand(i.method),
                           i.printerName, i.portName, i.model, i.infPath);
  // With neither an INF path nor a folder, method 0 is used whatever i.method says.
  if (i.packageFolder.empty())
    return formatWideFixed(kPrintUiBuffer, u"%s /u /b \"%s\" /r \"%s\" /m \"%s\" /f \"%s\"", baseCommand(0),
                           i.printerName, i.portName, i.model, std::u16string());
  InfModelCatalog catalogue;
  const std::u16string inf = catalogue.findInfForModel(i.model, i.packageFolder, i.strict, true);
  // This path comes from the search in the folder and was not among the values the caller checked,
  // so it needs its own quote check.
  if (inf.find(u'"') != std::u16string::npos) return std::nullopt;
  return formatWideFixed(kPrintUiBuffer, u"%s /b \"%s\" /f \"%s\" /r \"%s\" /m \"%s\"", baseCommand(i.method),
                         i.printerName, inf, i.portName, i.model);
}

}  // namespace

std::optional<std::u16string> printUiInstallCommand(const PrintUiInstall& i, const std::u16string& installDir) {
  if (anyQuote({&i.printerName, &i.model, &i.packageFolder, &i.infPath, &i.portName, &installDir}))
    return std::nullopt;
  const auto tool = toolCommand(i);
  if (!tool) return std::nullopt;
  std::u16string program = installDir + u"velmoraconfig.exe";
  // Without quotes the path would be split at its blank: C:\Print Tools\velmoraconfig.exe could be
  // taken as the program C:\Print.
  if (program.find(u' ') != std::u16string::npos) program = u"\"" + program + u"\"";
  const std::u16string line = program + u" " + *tool;
  if (line.size() > kMaxPolledCommandLine) return std::nullopt;
  return line;
}

bool installPrinterWithPrintUi(const PrintUiInstall& install, const std::u16string& installDir) {
  // A refused command skips the run but not the check below, so the result can still be true for a
  // printer that was already there.
  if (const auto command = printUiInstallCommand(install, installDir))
    runAndPollIn(install.packageFolder, *command, kPrintUiPolls);
  return static_cast<bool>(OpenedPrinter(install.printerName));
}

bool installPrinterFromPackage(const std::u16string& printerName, const std::u16string& model,
                               const std::u16string& packageFolder, int32_t method, bool strict,
                               const std::u16string& portName, const std::u16string& installDir) {
  // The braces fill PrintUiInstall by position. Most of its members are strings, so reordering
  // them would swap values here and in the two functions below without a compile error.
  return installPrinterWithPrintUi({printerName, model, packageFolder, u"", method, strict, portName}, installDir);
}

bool installPrinterFromInboxDriver(const std::u16string& printerName, const std::u16string& model,
                                   const std::u16string& portName, const std::u16string& ntprintInfPath,
                                   const std::u16string& installDir) {
  return installPrinterWithPrintUi({printerName, model, u"", ntprintInfPath, 0, false, portName}, installDir);
}

bool installPrinterFromInf(const std::u16string& printerName, const std::u16string& model,
                           const std::u16string& infPath, int32_t method, const std::u16string& portName,
                           const std::u16string& installDir) {
  return installPrinterWithPrintUi({printerName, model, u"", infPath, method, false, portName}, installDir);
}
