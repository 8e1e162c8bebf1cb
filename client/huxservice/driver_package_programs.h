// The programs a driver package may carry: the plain text files
// "VELMORAPREINSTALLEXEC" (run before its driver is installed) and
// "VELMORAPOSTINSTALLEXEC" (after), each a command line whose first line is
// run, with placeholders for the package, the model, the printer and whether
// the queue is being updated:
//
//   %DRIVERUUID%   the package id         %PRINTERMODEL%  the model
//   %PRINTERNAME%  the printer's name     %QUEUENAME%     the same
//   %UPDATE%       "true" for an update, else "false"
//
// The line is split into arguments by the Windows rules first and the
// placeholders replaced inside each argument, so a value can never add an
// argument; a value with a quote is refused. The program runs directly, never
// through a shell, in the package folder, and is logged before it runs.
#pragma once

#include <windows.h>

#include <string>

#include "common/service_settings.h"

inline constexpr char16_t kPreInstallExecFile[] = u"VELMORAPREINSTALLEXEC";
inline constexpr char16_t kPostInstallExecFile[] = u"VELMORAPOSTINSTALLEXEC";

using DriverProgramLog = void (*)(const std::string& message);

struct DriverPackageQueue {
  std::string packageId;
  std::u16string model;
  std::u16string printerName;
  bool update = false;
};

// Runs the first line of the package's file (1 to 260 bytes; anything else
// runs nothing) and polls it once a second, at most `timeoutSeconds` times;
// a program that overruns is left running. Its exit code is not looked at.
void runInstallExecFile(const std::u16string& fileName, const std::u16string& packageFolder, int32_t timeoutSeconds,
                        const DriverPackageQueue& queue, DriverProgramLog log);

// The pre-install (before the driver) or post-install program, only when its
// setting (preInstallExec, postInstallExec) is on, with its time-out.
void runPreInstallExec(const ServiceSettings& settings, const std::u16string& packageFolder,
                       const DriverPackageQueue& queue, DriverProgramLog log);
void runPostInstallExec(const ServiceSettings& settings, const std::u16string& packageFolder,
                        const DriverPackageQueue& queue, DriverProgramLog log);

// Whether a printer driver of the name (without regard to case) is
// installed for the local machine's own environment.
bool isPrinterDriverInstalled(const std::u16string& model);
