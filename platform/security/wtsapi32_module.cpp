// WTSAPI32.dll: the Terminal Services calls for programs that load them by
// name, over the stand-in's sessions.
#include <platform/module_exports.h>
#include <wtsapi32.h>

MODULE_EXPORTS({0, "WTSEnumerateServersW", reinterpret_cast<const void*>(&WTSEnumerateServersW)},
               {0, "WTSFreeMemory", reinterpret_cast<const void*>(&WTSFreeMemory)},
               {0, "WTSOpenServerW", reinterpret_cast<const void*>(&WTSOpenServerW)},
               {0, "WTSCloseServer", reinterpret_cast<const void*>(&WTSCloseServer)},
               {0, "WTSQuerySessionInformationW", reinterpret_cast<const void*>(&WTSQuerySessionInformationW)},
               {0, "WTSEnumerateSessionsW", reinterpret_cast<const void*>(&WTSEnumerateSessionsW)});
