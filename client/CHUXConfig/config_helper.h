// velmoraconfig: the 64-bit helper that the 32-bit service starts to apply a
// printer configuration file to a printer, or to run a printer-tool command
// line. Its mode follows from the number of arguments after the program:
//
//   exactly three   FILE PRINTER FLAG: apply the file to the printer, only
//                   its preferences when FLAG is "1"; exit 0 when applied,
//                   1 otherwise (also for an empty, missing or unreadable
//                   file)
//   more than three the line after the program name is run as a program,
//                   without a shell, and waited for; exit 1 once it has
//                   ended, 0 when it could not be started
//   fewer           nothing; exit 1
#pragma once

#include <string>

// The exit code of the program for its whole command line (the program's
// name first, as GetCommandLineW gives it).
int runConfigHelper(const std::u16string& commandLine);

// The line after the program's name and the blanks that follow it: what
// Windows passes to a program's entry as its command line.
std::u16string argumentsOfCommandLine(const std::u16string& commandLine);
