// The Windows API as the stand-in provides it. Each facility has its own
// header under the name the Windows documentation gives it; this header
// gathers the ones a Windows program expects from <windows.h>.
#pragma once

#include <wintypes.h>
#include <winerror.h>
#include <errhandlingapi.h>
#include <handleapi.h>
#include <synchapi.h>
#include <winreg.h>
#include <minwinbase.h>
#include <fileapi.h>
#include <winbase_files.h>
#include <processthreadsapi.h>
#include <sysinfoapi_time.h>
#include <timezoneapi.h>
#include <libloaderapi.h>
#include <winver.h>
#include <rpc.h>
#include <winbase_eventlog.h>
#include <consoleapi.h>
#include <namedpipeapi.h>
#include <wingdi.h>
#include <winspool.h>
#include <winsvc.h>
#include <winnls.h>
#include <stringapiset.h>
#include <winbase.h>
#include <processthreadsapi_process.h>
#include <processenv.h>
#include <sysinfoapi.h>
#include <winuser.h>
#include <winnt.h>
#include <securitybaseapi.h>
#include <processthreadsapi_token.h>
#include <winbase_accounts.h>
#include <memoryapi.h>
