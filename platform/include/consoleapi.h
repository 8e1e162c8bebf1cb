// Console control events: a console program learns of Ctrl+C and of its
// console being closed through handler routines.
//
// The stand-in maps the signals a Linux terminal or process manager sends:
// SIGINT is CTRL_C_EVENT, SIGTERM is CTRL_CLOSE_EVENT. As on Windows, the
// handlers run on a new thread, the last one added first, until one returns
// TRUE. A CTRL_C_EVENT that no handler takes ends the process; a
// CTRL_CLOSE_EVENT ends it after the handlers have returned, whatever they
// returned. A process ended by an event ends as the signal ends it.
#pragma once

#include <wintypes.h>

#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2
#define CTRL_LOGOFF_EVENT 5
#define CTRL_SHUTDOWN_EVENT 6

typedef BOOL (*PHANDLER_ROUTINE)(DWORD CtrlType);

// Adds (bAdd TRUE) or removes a handler; a null handler with TRUE makes the
// process ignore CTRL_C_EVENT, with FALSE restores it. Removing a handler
// that was not added fails with ERROR_INVALID_PARAMETER.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL bAdd);
