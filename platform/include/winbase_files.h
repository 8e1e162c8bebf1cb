// The file calls that Windows declares in winbase.h: moving and copying.
// (winbase.h gathers this header with the other winbase.h facilities.)
#pragma once

#include <wintypes.h>

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_WRITE_THROUGH 0x00000008

// MoveFileW never replaces (ERROR_ALREADY_EXISTS) and moves a file to
// another file system by copying it and deleting the original.
BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);

// MS-DOS dates (bits 15-9 years since 1980, 8-5 month, 4-0 day) and times
// (15-11 hour, 10-5 minute, 4-0 seconds / 2). FALSE with
// ERROR_INVALID_PARAMETER for a field out of range or a time outside the
// years 1980 to 2107.
BOOL DosDateTimeToFileTime(WORD wFatDate, WORD wFatTime, LPFILETIME lpFileTime);
BOOL FileTimeToDosDateTime(const FILETIME* lpFileTime, LPWORD lpFatDate, LPWORD lpFatTime);
