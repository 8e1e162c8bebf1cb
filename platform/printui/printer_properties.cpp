/*
 * Answers whether the printer can be opened with use access, and journals the sheet only after
 * that succeeds; a missing or empty name is refused before the open.
 */
#include "printer_properties.h"

#include <errhandlingapi.h>
#include <platform/printer_tool_journal.h>
#include <platform/scoped_printer.h>
#include <winerror.h>

namespace printui {

DWORD showPrinterProperties(const Command& command) {
  const auto name = command.value(u"/n");
  if (!name || name->empty()) return ERROR_INVALID_PRINTER_NAME;
  platform::ScopedPrinter printer(*name, PRINTER_ACCESS_USE);
  if (!printer.get()) return GetLastError();
  platform::recordPrinterPropertiesShown(*name);
  return ERROR_SUCCESS;
}

}  // namespace printui
