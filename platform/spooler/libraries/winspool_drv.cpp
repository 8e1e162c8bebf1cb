// winspool.drv: the library of the spooler API, for programs that bind its
// calls at run time (LoadLibraryW, GetProcAddress).
#include <platform/module_exports.h>
#include <winspool.h>

#define SPOOLER_EXPORT(name) \
  { 0, #name, reinterpret_cast<const void*>(&name) }

MODULE_EXPORTS(SPOOLER_EXPORT(AddPortExW), SPOOLER_EXPORT(DeletePortW), SPOOLER_EXPORT(EnumPortsW),
               SPOOLER_EXPORT(AddMonitorW), SPOOLER_EXPORT(XcvDataW), SPOOLER_EXPORT(OpenPrinterW),
               SPOOLER_EXPORT(ClosePrinter), SPOOLER_EXPORT(GetPrinterW), SPOOLER_EXPORT(EnumPrintersW),
               SPOOLER_EXPORT(StartDocPrinterW), SPOOLER_EXPORT(WritePrinter), SPOOLER_EXPORT(EndDocPrinter),
               SPOOLER_EXPORT(GetJobW), SPOOLER_EXPORT(EnumJobsW), SPOOLER_EXPORT(SetJobW));
