/*
 * Builds the printer tool's command line around the quoted name and runs it with the full path of
 * rundll32.exe passed separately; an empty command line stands for a refused name.
 */
#include "printer_properties.h"

#include <windows.h>

#include "common/process_helpers.h"

namespace velmora::search {

std::u16string printerPropertiesCommandLine(const std::u16string& printerName) {
  if (printerName.find(u'"') != std::u16string::npos) return {};
  return u"RUNDLL32.EXE PRINTUI.DLL,PrintUIEntry /p /n \"" + printerName + u"\"";
}

bool runPrinterProperties(const std::u16string& printerName) {
  std::u16string commandLine = printerPropertiesCommandLine(printerName);
  if (commandLine.empty()) return false;
  // The program from the system folder, never one found in the current one.
  WCHAR systemFolder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(systemFolder, MAX_PATH);
  // GetSystemDirectoryW gives 0 on failure and the size it needs when the buffer is too small;
  // neither leaves a usable path.
  if (length == 0 || length >= MAX_PATH) return false;
  std::u16string program = std::u16string(systemFolder, length) + u"\\rundll32.exe";
  return runToEnd(program, commandLine);
}

}  // namespace velmora::search
