// printui.dll: the printer tool's entry for rundll32. It answers the
// operations the line names and reports a failure in a message box, unless
// "/q" asks for quiet.
#include <errhandlingapi.h>
#include <platform/module_exports.h>
#include <winbase.h>
#include <winerror.h>
#include <winuser.h>

#include <string>

#include "inf_install.h"
#include "printer_properties.h"
#include "printer_settings_file.h"
#include "printui_command.h"

namespace {

constexpr char16_t kCaption[] = u"Printer User Interface";

struct Operation {
  const char16_t* name;
  DWORD (*run)(const printui::Command&);
};

// run() goes through the table from the top and performs the first entry the line holds: with
// "/Ss" and "/Sr" both given, only "/Ss" runs.
constexpr Operation kOperations[] = {
    {u"/Ss", printui::saveSettings},
    {u"/Sr", printui::restoreSettings},
    {u"/if", printui::installPrinter},
    {u"/p", printui::showPrinterProperties},
};

std::u16string systemText(DWORD error) {
  WCHAR text[512] = {};
  // IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments are passed to
  // fill them.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                      text, 512, nullptr);
  if (length) return std::u16string(text, length);
  // Without a system text the code itself is shown in decimal.
  const std::string number = std::to_string(error);
  return u"error " + std::u16string(number.begin(), number.end());
}

void report(bool quiet, const std::u16string& text) {
  if (!quiet) MessageBoxW(nullptr, text.c_str(), kCaption, MB_OK | MB_ICONERROR);
}

DWORD run(LPCWSTR line) {
  std::u16string problem;
  const auto command = printui::parseCommand(line, &problem);
  if (!command) {
    // Without a Command there is no "/q" to look up, so a line that does not parse is reported in
    // either case.
    report(false, u"Unable to execute the command: " + problem);
    return ERROR_INVALID_PARAMETER;
  }
  const bool quiet = command->has(u"/q");
  for (const auto& operation : kOperations) {
    if (!command->has(operation.name)) continue;
    const DWORD error = operation.run(*command);
    if (error != ERROR_SUCCESS)
      report(quiet, std::u16string(u"Operation ") + operation.name + u" could not be completed: " + systemText(error));
    return error;
  }
  report(quiet, u"Unable to execute the command: no operation given");
  return ERROR_INVALID_PARAMETER;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void PrintUIEntryW(HWND /*window*/, HINSTANCE /*instance*/,
                                                                     LPWSTR commandLine, int /*show*/) {
  try {
    // The entry returns nothing, so the result goes into the last error, set after the box so that
    // its calls cannot overwrite it.
    SetLastError(run(commandLine));
  } catch (const std::exception&) {
    // A std::exception stops here instead of unwinding into the caller; whatever its kind, it
    // becomes this one code.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
}

// rundll32 adds the "W" to the entry on its line, so "PrintUIEntry" is looked up under this name.
MODULE_EXPORTS({0, "PrintUIEntryW", reinterpret_cast<const void*>(&PrintUIEntryW)});
