#pragma once

#include <wintypes.h>

DWORD GetLastError();
void SetLastError(DWORD error);

// Unhandled exceptions. On Linux the faults that Windows raises as
// exceptions arrive as signals: SIGSEGV and SIGBUS (access violation, in-page
// error), SIGFPE, SIGILL and SIGABRT, and std::terminate for a C++ exception
// nobody caught. The filter runs on the faulting thread, on an alternate
// stack for the thread that installed it.
#define EXCEPTION_MAXIMUM_PARAMETERS 15
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005L
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006L
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001DL
#define EXCEPTION_FLT_DIVIDE_BY_ZERO 0xC000008EL
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094L
#define STATUS_FATAL_APP_EXIT 0x40000015L  // abort()
#define EXCEPTION_CPP_EXCEPTION 0xE06D7363L  // a C++ exception nobody caught

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)

typedef struct _EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  struct _EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  // For an access violation: [0] 0 read, 1 write, 8 execute; [1] the address.
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

#define CONTEXT_AMD64 0x00100000L
#define CONTEXT_CONTROL (CONTEXT_AMD64 | 0x1L)
#define CONTEXT_INTEGER (CONTEXT_AMD64 | 0x2L)
#define CONTEXT_SEGMENTS (CONTEXT_AMD64 | 0x4L)
#define CONTEXT_FULL (CONTEXT_CONTROL | CONTEXT_INTEGER | 0x8L)

// The most frames RtlCaptureContext keeps with a context.
#define CONTEXT_LINUX_FRAMES 160

// The registers of a thread as far as Linux reports them; not the byte
// layout of the Windows structure (it never leaves the process).
//
// x86-64 code built without frame pointers cannot be walked from the
// registers alone: Windows finds the unwind data by the instruction pointer,
// Linux keeps it in .eh_frame for the unwinder's own use. So RtlCaptureContext
// unwinds the stack at capture time and keeps the frames with the context;
// StackWalk64 walks those, as the stack was when the context was captured.
typedef struct _CONTEXT {
  DWORD ContextFlags;
  DWORD64 Rax, Rbx, Rcx, Rdx, Rsi, Rdi, Rbp, Rsp;
  DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
  DWORD64 Rip;
  DWORD EFlags;
  int LinuxSignal;  // the signal behind the exception, 0 for none
  // Filled by RtlCaptureContext: each frame's instruction pointer (the
  // return address for all but the first) and its frame's base (the
  // unwinder's canonical frame address), innermost first.
  DWORD LinuxFrameCount;
  DWORD LinuxNextFrame;  // StackWalk64's position in the frames
  DWORD64 LinuxFramePc[CONTEXT_LINUX_FRAMES];
  DWORD64 LinuxFrameBase[CONTEXT_LINUX_FRAMES];
} CONTEXT, *PCONTEXT;

typedef struct _EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS;

typedef LONG (*LPTOP_LEVEL_EXCEPTION_FILTER)(PEXCEPTION_POINTERS ExceptionInfo);
typedef LPTOP_LEVEL_EXCEPTION_FILTER PTOP_LEVEL_EXCEPTION_FILTER;

// Returns the previous filter. EXCEPTION_EXECUTE_HANDLER ends the process
// with the exception code; EXCEPTION_CONTINUE_SEARCH lets the signal end it;
// EXCEPTION_CONTINUE_EXECUTION resumes at the fault.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter);
