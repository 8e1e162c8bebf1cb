// Crash dumps. A dump here is a text file that a Linux developer can read:
// the exception, the signal behind it, the fault and instruction addresses
// and the faulting thread's stack, symbolised from the loaded modules'
// dynamic symbols. The dump type is recorded, not honoured: Linux has no
// minidump format.
#pragma once

#include <errhandlingapi.h>
#include <wintypes.h>

typedef enum _MINIDUMP_TYPE {
  MiniDumpNormal = 0x00000000,
  MiniDumpWithDataSegs = 0x00000001,
  MiniDumpWithFullMemory = 0x00000002,
  MiniDumpWithHandleData = 0x00000004,
} MINIDUMP_TYPE;

typedef struct _MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;
  PEXCEPTION_POINTERS ExceptionPointers;
  BOOL ClientPointers;  // must be FALSE: only this process's own pointers
} MINIDUMP_EXCEPTION_INFORMATION, *PMINIDUMP_EXCEPTION_INFORMATION;

typedef struct _MINIDUMP_USER_STREAM_INFORMATION* PMINIDUMP_USER_STREAM_INFORMATION;
typedef struct _MINIDUMP_CALLBACK_INFORMATION* PMINIDUMP_CALLBACK_INFORMATION;

// Writes the dump of this process (hProcess and ProcessId name it) to a file
// handle. Inside the exception filter the stack is the faulting thread's as
// it was at the fault; elsewhere it is the caller's. It takes no lock and
// allocates nothing of its own (names are demangled into a buffer made when
// the filter was installed), so that it may run in the filter.
BOOL MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                       PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                       PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                       PMINIDUMP_CALLBACK_INFORMATION CallbackParam);

// ---- Symbols and stack walks ------------------------------------------------
//
// The symbol handler of this process over the dynamic loader: modules are
// the loaded ELF objects, symbols their dynamic symbol tables (a program's
// own functions are named only when it exports them, -rdynamic), names are
// Itanium C++ decorated names. Calls on a process handle that SymInitialize
// did not initialise fail with ERROR_INVALID_HANDLE; only the calling process
// can be handled (its pseudo-handle or a handle to it), any other gives
// ERROR_NOT_SUPPORTED.

#define SYMOPT_CASE_INSENSITIVE 0x00000001
#define SYMOPT_UNDNAME 0x00000002
#define SYMOPT_DEFERRED_LOADS 0x00000004
#define SYMOPT_LOAD_LINES 0x00000010
#define SYMOPT_PUBLICS_ONLY 0x00004000

#define UNDNAME_COMPLETE 0x0000

#define IMAGE_FILE_MACHINE_I386 0x014c
#define IMAGE_FILE_MACHINE_AMD64 0x8664

typedef enum {
  SymNone = 0,
  SymCoff,
  SymCv,
  SymPdb,
  SymExport,
  SymDeferred,
  SymSym,
  SymDia,
  SymVirtual,
  NumSymTypes
} SYM_TYPE;

typedef struct _IMAGEHLP_MODULE64 {
  DWORD SizeOfStruct;  // set by the caller
  DWORD64 BaseOfImage;
  DWORD ImageSize;
  DWORD TimeDateStamp;
  DWORD CheckSum;
  DWORD NumSyms;
  SYM_TYPE SymType;  // SymExport: the module's dynamic symbols
  CHAR ModuleName[32];
  CHAR ImageName[256];
  CHAR LoadedImageName[256];
  CHAR LoadedPdbName[256];
  DWORD CVSig;
  CHAR CVData[MAX_PATH * 3];
  DWORD PdbSig;
  GUID PdbSig70;
  DWORD PdbAge;
  BOOL PdbUnmatched;
  BOOL DbgUnmatched;
  BOOL LineNumbers;
  BOOL GlobalSymbols;
  BOOL TypeInfo;
  BOOL SourceIndexed;
  BOOL Publics;
  DWORD MachineType;
  DWORD Reserved;
} IMAGEHLP_MODULE64, *PIMAGEHLP_MODULE64;

typedef struct _IMAGEHLP_SYMBOL64 {
  DWORD SizeOfStruct;  // sizeof(IMAGEHLP_SYMBOL64), set by the caller
  DWORD64 Address;
  DWORD Size;
  DWORD Flags;
  DWORD MaxNameLength;  // characters Name can hold, its terminator included
  CHAR Name[1];
} IMAGEHLP_SYMBOL64, *PIMAGEHLP_SYMBOL64;

typedef enum { AddrMode1616, AddrMode1632, AddrModeReal, AddrModeFlat } ADDRESS_MODE;

typedef struct _tagADDRESS64 {
  DWORD64 Offset;
  WORD Segment;
  ADDRESS_MODE Mode;
} ADDRESS64, *LPADDRESS64;

typedef struct _KDHELP64 {
  DWORD64 Thread;
  DWORD ThCallbackStack;
  DWORD ThCallbackBStore;
  DWORD NextCallback;
  DWORD FramePointer;
  DWORD64 KiCallUserMode;
  DWORD64 KeUserCallbackDispatcher;
  DWORD64 SystemRangeStart;
  DWORD64 KiUserExceptionDispatcher;
  DWORD64 StackBase;
  DWORD64 StackLimit;
  DWORD BuildVersion;
  DWORD RetpolineStubFunctionTableSize;
  DWORD64 RetpolineStubFunctionTable;
  DWORD RetpolineStubOffset;
  DWORD RetpolineStubSize;
  DWORD64 Reserved0[2];
} KDHELP64, *PKDHELP64;

typedef struct _tagSTACKFRAME64 {
  ADDRESS64 AddrPC;
  ADDRESS64 AddrReturn;
  ADDRESS64 AddrFrame;
  ADDRESS64 AddrStack;
  ADDRESS64 AddrBStore;
  PVOID FuncTableEntry;
  DWORD64 Params[4];
  BOOL Far;
  BOOL Virtual;
  DWORD64 Reserved[3];
  KDHELP64 KdHelp;
} STACKFRAME64, *LPSTACKFRAME64;

typedef BOOL(CALLBACK* PREAD_PROCESS_MEMORY_ROUTINE64)(HANDLE hProcess, DWORD64 qwBaseAddress, PVOID lpBuffer,
                                                       DWORD nSize, LPDWORD lpNumberOfBytesRead);
typedef PVOID(CALLBACK* PFUNCTION_TABLE_ACCESS_ROUTINE64)(HANDLE ahProcess, DWORD64 AddrBase);
typedef DWORD64(CALLBACK* PGET_MODULE_BASE_ROUTINE64)(HANDLE hProcess, DWORD64 Address);
typedef DWORD64(CALLBACK* PTRANSLATE_ADDRESS_ROUTINE64)(HANDLE hProcess, HANDLE hThread, LPADDRESS64 lpaddr);
typedef BOOL(CALLBACK* PSYM_ENUMMODULES_CALLBACK64)(PCSTR ModuleName, DWORD64 BaseOfDll, PVOID UserContext);

// fInvadeProcess loads every module the process has loaded. The search path
// is accepted and not used: symbols come from the modules themselves. A
// second call for the same handle keeps what the handler holds.
BOOL SymInitialize(HANDLE hProcess, PCSTR UserSearchPath, BOOL fInvadeProcess);
// Unloads every module and ends the handling of the process.
BOOL SymCleanup(HANDLE hProcess);
// The options are process-wide; SymSetOptions returns the new ones. They
// start as SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS. SYMOPT_UNDNAME makes
// symbol lookups give undecorated names.
DWORD SymSetOptions(DWORD SymOptions);
DWORD SymGetOptions();

// Loads the module mapped at BaseOfDll (a module base, as VirtualQuery gives
// it in AllocationBase) into the handler; ImageName, when given, is the name
// recorded, else the loader's path for it. The result is the base; 0 with
// ERROR_SUCCESS when the module is loaded already, 0 with ERROR_MOD_NOT_FOUND
// when no module starts at BaseOfDll. hFile and SizeOfDll are not used.
DWORD64 SymLoadModule64(HANDLE hProcess, HANDLE hFile, PCSTR ImageName, PCSTR ModuleName, DWORD64 BaseOfDll,
                        DWORD SizeOfDll);
// ERROR_MOD_NOT_FOUND when no module of the handler has that base.
BOOL SymUnloadModule64(HANDLE hProcess, DWORD64 BaseOfDll);
// Calls the callback for each loaded module (from a copy of the list, so
// that the callback may unload modules) until it returns FALSE.
BOOL SymEnumerateModules64(HANDLE hProcess, PSYM_ENUMMODULES_CALLBACK64 EnumModulesCallback, PVOID UserContext);
// The base of the handler's module holding the address; 0 when none.
DWORD64 SymGetModuleBase64(HANDLE hProcess, DWORD64 qwAddr);
// The module holding the address; FALSE with ERROR_MOD_NOT_FOUND when the
// handler has none there, ERROR_INVALID_PARAMETER when SizeOfStruct is
// larger than the structure (a smaller, older size is filled that far).
BOOL SymGetModuleInfo64(HANDLE hProcess, DWORD64 qwAddr, PIMAGEHLP_MODULE64 ModuleInfo);
// The symbol at or below the address in a loaded module, its name cut to
// MaxNameLength - 1 characters; FALSE with ERROR_MOD_NOT_FOUND when no
// module of the handler holds the address, ERROR_INVALID_ADDRESS when the
// module has no symbol there.
BOOL SymGetSymFromAddr64(HANDLE hProcess, DWORD64 qwAddr, PDWORD64 pdwDisplacement, PIMAGEHLP_SYMBOL64 Symbol);
// The unwind table entry (on Linux the .eh_frame FDE) of the function that
// holds the address; null when there is none.
PVOID SymFunctionTableAccess64(HANDLE hProcess, DWORD64 AddrBase);

// Writes the undecorated form of a decorated name; a name that is not
// decorated, or does not undecorate, is copied as it stands. The result is
// the length written, cut to UndecoratedLength - 1 characters; 0 with
// ERROR_INVALID_PARAMETER for a null name or buffer or a zero length, with
// ERROR_NOT_SUPPORTED for flags other than UNDNAME_COMPLETE.
DWORD UnDecorateSymbolName(PCSTR name, PSTR outputString, DWORD maxStringLength, DWORD flags);
// UnDecorateSymbolName of the symbol's name, complete; FALSE when that gives 0.
BOOL SymUnDName64(PIMAGEHLP_SYMBOL64 sym, PSTR UnDecName, DWORD UnDecNameLength);

// One step of a walk over the frames RtlCaptureContext kept with the context
// (see CONTEXT): the first call gives the frame of the captured Rip, each
// further call the next caller, and FALSE follows the outermost frame. Before
// each frame is given, the module-base and function-table routines are asked
// about its address as a walk that unwinds would (null ones are
// SymGetModuleBase64 and SymFunctionTableAccess64); the memory-read and
// address-translation routines are not needed and not called. Only
// IMAGE_FILE_MACHINE_AMD64 contexts exist here: another machine type gives
// ERROR_NOT_SUPPORTED, a null frame or context ERROR_INVALID_PARAMETER.
BOOL StackWalk64(DWORD MachineType, HANDLE hProcess, HANDLE hThread, LPSTACKFRAME64 StackFrame, PVOID ContextRecord,
                 PREAD_PROCESS_MEMORY_ROUTINE64 ReadMemoryRoutine,
                 PFUNCTION_TABLE_ACCESS_ROUTINE64 FunctionTableAccessRoutine,
                 PGET_MODULE_BASE_ROUTINE64 GetModuleBaseRoutine, PTRANSLATE_ADDRESS_ROUTINE64 TranslateAddress);
