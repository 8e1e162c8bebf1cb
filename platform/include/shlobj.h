// Shell folders: the well-known folders of the machine and of the user.
#pragma once

#include <wintypes.h>

#define CSIDL_PERSONAL 0x0005
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_PROFILE 0x0028
#define CSIDL_PROGRAM_FILESX86 0x002a
#define CSIDL_PROGRAM_FILES_COMMON 0x002b
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_MASK 0xFF00

#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

// The folder's Windows path (at most MAX_PATH characters) in pszPath.
// The folders of every Windows installation always exist; the user's folders
// are those of the process's user (hToken is not used). An unknown CSIDL
// gives E_INVALIDARG.
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);
BOOL SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL fCreate);

struct _SECURITY_ATTRIBUTES;
// Creates a folder with every missing parent. ERROR_SUCCESS; ERROR_ALREADY_EXISTS
// when the folder exists, ERROR_FILE_EXISTS when a file has its name,
// ERROR_PATH_NOT_FOUND when a file stands where a parent folder should be,
// ERROR_BAD_PATHNAME for a relative path, ERROR_FILENAME_EXCED_RANGE for a
// path of MAX_PATH units or more.
int SHCreateDirectoryExW(HWND hwnd, LPCWSTR pszPath, const struct _SECURITY_ATTRIBUTES* psa);
