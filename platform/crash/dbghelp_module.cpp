// dbghelp.dll: the debug-help module programs load at run time to write a
// crash dump, over the stand-in's text dumps.
#include <dbghelp.h>

#include <platform/module_exports.h>

namespace {

BOOL writeDump(HANDLE process, DWORD processId, HANDLE file, MINIDUMP_TYPE type,
               PMINIDUMP_EXCEPTION_INFORMATION exception, PMINIDUMP_USER_STREAM_INFORMATION streams,
               PMINIDUMP_CALLBACK_INFORMATION callback) {
  return MiniDumpWriteDump(process, processId, file, type, exception, streams, callback);
}

}  // namespace

MODULE_EXPORTS({0, "MiniDumpWriteDump", reinterpret_cast<const void*>(&writeDump)});
