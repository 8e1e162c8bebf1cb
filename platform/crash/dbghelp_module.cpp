// dbghelp.dll: the debug-help module programs load at run time to write a
// crash dump and to walk and symbolise stacks, over the stand-in's own.
#include <dbghelp.h>

#include <platform/module_exports.h>

#define DBGHELP_EXPORT(name) {0, #name, reinterpret_cast<const void*>(&name)}

MODULE_EXPORTS(DBGHELP_EXPORT(MiniDumpWriteDump), DBGHELP_EXPORT(SymInitialize), DBGHELP_EXPORT(SymCleanup),
               DBGHELP_EXPORT(SymSetOptions), DBGHELP_EXPORT(SymGetOptions), DBGHELP_EXPORT(SymLoadModule64),
               DBGHELP_EXPORT(SymUnloadModule64), DBGHELP_EXPORT(SymEnumerateModules64),
               DBGHELP_EXPORT(SymGetModuleBase64), DBGHELP_EXPORT(SymGetModuleInfo64),
               DBGHELP_EXPORT(SymGetSymFromAddr64), DBGHELP_EXPORT(SymFunctionTableAccess64),
               DBGHELP_EXPORT(UnDecorateSymbolName), DBGHELP_EXPORT(SymUnDName64), DBGHELP_EXPORT(StackWalk64));
