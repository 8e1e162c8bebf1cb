// Processes: starting a program, its handle, its exit code, ending it.
// (The thread half of processthreadsapi.h lives beside this header.)
#pragma once

#include <wintypes.h>

#ifndef STILL_ACTIVE
#define STILL_ACTIVE 259L
#endif

// Creation flags.
#define DEBUG_PROCESS 0x00000001
#define CREATE_SUSPENDED 0x00000004
#define DETACHED_PROCESS 0x00000008
#define CREATE_NEW_CONSOLE 0x00000010
#define NORMAL_PRIORITY_CLASS 0x00000020
#define CREATE_NEW_PROCESS_GROUP 0x00000200
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define CREATE_NO_WINDOW 0x08000000

// STARTUPINFOW.dwFlags.
#define STARTF_USESHOWWINDOW 0x00000001
#define STARTF_USESTDHANDLES 0x00000100

// Process access rights.
#define PROCESS_TERMINATE 0x0001
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#define SYNCHRONIZE 0x00100000L
#define PROCESS_ALL_ACCESS 0x001FFFFF

typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// Runs a program directly, never through a shell. The command line is split
// by the Windows rules (as CommandLineToArgvW splits it) into the program's
// arguments, and handed whole to the child, whose GetCommandLineW returns it
// unchanged.
//
// The program: lpApplicationName as it stands (no extension added, no
// search), else the command line's first token, with ".exe" added when it
// has no extension; an unquoted token with blanks is tried at each blank,
// shortest first. A name without a folder is searched in the starting
// program's folder, the current folder, C:\Windows\System32,
// C:\Windows\System, C:\Windows and the folders of PATH (";"-separated).
// "X.exe" is the program built as X.exe. Errors: ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND (no such folder), ERROR_BAD_EXE_FORMAT (a file that
// is not a program), ERROR_DIRECTORY (lpCurrentDirectory is no folder).
//
// Only the standard descriptors reach the child (handles belong to this
// process's table, so bInheritHandles hands nothing more over);
// STARTF_USESTDHANDLES, CREATE_SUSPENDED and DEBUG_PROCESS give
// ERROR_NOT_SUPPORTED. DETACHED_PROCESS starts a new session without a
// terminal, and it and CREATE_NO_WINDOW leave the child without a console
// (its standard streams are /dev/null); CREATE_NEW_PROCESS_GROUP makes a new
// process group; lpEnvironment with or without CREATE_UNICODE_ENVIRONMENT
// is the child's whole environment, except that the child stays on this
// machine root. The attributes are accepted and not used.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, void* lpProcessAttributes,
                    void* lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                    LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

// STILL_ACTIVE while the process runs. A program's exit code is what Linux
// keeps of it, the low byte (0-255); a process ended by a signal reads as the
// Windows exception of the fault (SIGSEGV 0xC0000005, SIGILL 0xC000001D,
// SIGFPE 0xC0000094, SIGABRT 3) or as its TerminateProcess code. Of a process
// that another program started, only that it still runs is known: once it
// has ended the call fails with ERROR_NOT_SUPPORTED.
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
// A handle with the rights asked for: GetExitCodeProcess needs one of the
// query rights, TerminateProcess PROCESS_TERMINATE. An unknown process id
// (or 0) gives ERROR_INVALID_PARAMETER.
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
DWORD GetProcessId(HANDLE hProcess);
[[noreturn]] void ExitProcess(UINT uExitCode);
