// The printer-tool commands that install a queue's driver and printer: a
// "rundll32 printui.dll,PrintUIEntry /if ..." command line run by
// velmoraconfig, for a model from a driver package folder, from an INF file,
// or from the Windows inbox drivers.
//
// Print-tool methods: 0 "/z /if /q", 1 "/z /if /Gw", 2 "/z /if", any other
// as 0. Every value goes into the command in quotes, so one that holds a
// quote is refused; a command longer than its buffer (259 characters for the
// tool's part, 519 for the whole line) is refused rather than cut.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

struct PrintUiInstall {
  std::u16string printerName;
  std::u16string model;
  std::u16string packageFolder;  // empty unless the driver comes from a package
  std::u16string infPath;        // empty unless it comes from an INF file
  int32_t method = 0;
  bool strict = false;  // the strict INF selection in a package folder
  std::u16string portName;
};

// The whole command line: velmoraconfig.exe of the install folder (which ends
// with a separator), a blank and the tool's command. Nothing when a value
// holds a quote or the command does not fit. In a package folder the INF is
// the first that offers the model (its platform section), empty when none
// does.
std::optional<std::u16string> printUiInstallCommand(const PrintUiInstall& install, const std::u16string& installDir);

// Runs the command (up to 900 polls of a second; a package's command in its
// folder) and tells whether a printer of the name opens afterwards: a
// printer that already existed counts.
bool installPrinterWithPrintUi(const PrintUiInstall& install, const std::u16string& installDir);

bool installPrinterFromPackage(const std::u16string& printerName, const std::u16string& model,
                               const std::u16string& packageFolder, int32_t method, bool strict,
                               const std::u16string& portName, const std::u16string& installDir);
bool installPrinterFromInboxDriver(const std::u16string& printerName, const std::u16string& model,
                                   const std::u16string& portName, const std::u16string& ntprintInfPath,
                                   const std::u16string& installDir);
bool installPrinterFromInf(const std::u16string& printerName, const std::u16string& model,
                           const std::u16string& infPath, int32_t method, const std::u16string& portName,
                           const std::u16string& installDir);
