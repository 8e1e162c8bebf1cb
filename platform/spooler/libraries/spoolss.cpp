// SPOOLSS.DLL: the spooler's router library, which a port monitor loads to
// ask the spooler about every monitor's ports.
#include <platform/module_exports.h>
#include <winspool.h>

MODULE_EXPORTS({0, "EnumPortsW", reinterpret_cast<const void*>(&EnumPortsW)});
