// SPOOLSS.DLL: the spooler's router library, which port monitors load to ask
// the spooler about every port of the machine. Its calls are the spooler
// API's own.
#include <platform/module_exports.h>
#include <winspool.h>

MODULE_EXPORTS({0, "EnumPortsW", reinterpret_cast<const void*>(&EnumPortsW)});
