// The Windows API as the stand-in provides it. Each facility has its own
// header under the name the Windows documentation gives it; this header
// gathers the ones a Windows program expects from <windows.h>.
#pragma once

#include <wintypes.h>
#include <winerror.h>
#include <errhandlingapi.h>
#include <handleapi.h>
#include <synchapi.h>
#include <wingdi.h>
#include <winspool.h>
#include <winnls.h>
#include <winbase.h>
#include <processthreadsapi_process.h>
#include <processenv.h>
#include <sysinfoapi.h>
#include <winuser.h>
