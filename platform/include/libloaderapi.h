// Loading modules (shared libraries) and finding their exports.
//
// LoadLibraryW(u"X.dll") looks for the file X.dll in the program's folder,
// then in C:\Windows\System32, then among the modules of Windows itself
// that the stand-in builds (Nlsdl.dll, locale6.dll: platform_module() in
// cmake); a name with a folder is taken as given. A
// name without an extension gets ".dll". Modules are ELF shared objects, so
// ordinals and decorated export names come from the module's own export
// table (platform/module_exports.h); GetProcAddress consults it before the
// module's symbols.
#pragma once

#include <wintypes.h>

#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IS_INTRESOURCE(r) ((static_cast<ULONG_PTR>(reinterpret_cast<ULONG_PTR>(r)) >> 16) == 0)

#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800

#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

// The reasons a module's DllMain (an exported BOOL DllMain(HINSTANCE, DWORD,
// LPVOID)) is called with: attach at the first load of the process, detach
// when the last reference is freed. Threads are not announced.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// ERROR_MOD_NOT_FOUND when no file is found, ERROR_BAD_EXE_FORMAT when the
// file is not a loadable module, ERROR_DLL_INIT_FAILED when its DllMain
// refuses the attach (the module is then unloaded).
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// LOAD_LIBRARY_SEARCH_SYSTEM32 searches the system folder only; other flags
// load as LoadLibraryW does.
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
BOOL FreeLibrary(HMODULE hLibModule);
// Always TRUE for a module: no thread notifications are sent here.
BOOL DisableThreadLibraryCalls(HMODULE hLibModule);

// By name, or by ordinal when HIWORD(lpProcName) is 0; ERROR_PROC_NOT_FOUND
// when the module exports neither.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// Null names the program itself; ERROR_MOD_NOT_FOUND for a module not loaded.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, lpModuleName is an address
// inside the module wanted: how a module learns its own handle and path.
BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);

// The module's path as a Windows path (Z:\... for files outside the machine
// root). A buffer too small gets the path cut to nSize - 1 characters and a
// terminator; the result is then nSize with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
