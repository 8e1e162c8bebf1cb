// SetupAPI: reading INF files. An INF is opened whole into memory: its
// sections (names without regard to case; sections of the same name, also
// from appended INFs, are one section), their lines and the fields of each
// line, with %strings% replaced from the [Strings.LLLL] section of the
// thread's locale (four hex digits of its language), else from [Strings].
//
// A line "key = a, b" has the key as field 0 and a, b as fields 1 and 2; a
// line without "=" has its first value as field 0 and again as field 1.
// Fields are trimmed; a quoted part keeps its blanks and commas ("" is one
// quote); ";" outside quotes starts a comment; "\" at a line's end joins the
// next line to it. Files are UTF-16LE with a byte-order mark, or ANSI (UTF-8).
#pragma once

#include <wintypes.h>

typedef PVOID HINF;

#define INF_STYLE_NONE 0x00000000
#define INF_STYLE_OLDNT 0x00000001
#define INF_STYLE_WIN4 0x00000002

// The SetupAPI errors (the last error of a failed call).
#define ERROR_EXPECTED_SECTION_NAME 0xE0000000L
#define ERROR_GENERAL_SYNTAX 0xE0000003L
#define ERROR_WRONG_INF_STYLE 0xE0000100L
#define ERROR_SECTION_NOT_FOUND 0xE0000101L
#define ERROR_LINE_NOT_FOUND 0xE0000102L

typedef struct _INFCONTEXT {
  PVOID Inf;
  PVOID CurrentInf;
  UINT Section;
  UINT Line;
} INFCONTEXT, *PINFCONTEXT;

// INF_STYLE_WIN4 needs a [Version] section with a Signature line
// (ERROR_WRONG_INF_STYLE otherwise). INVALID_HANDLE_VALUE on failure, with
// the line of a syntax error in *ErrorLine.
HINF SetupOpenInfFileW(PCWSTR FileName, PCWSTR InfClass, DWORD InfStyle, PUINT ErrorLine);
// Appends another INF to an open one; a null file name appends the files of
// the LayoutFile line of [Version] (TRUE when it has none).
BOOL SetupOpenAppendInfFileW(PCWSTR FileName, HINF InfHandle, PUINT ErrorLine);
void SetupCloseInfFile(HINF InfHandle);

// The section's line count; -1 with ERROR_SECTION_NOT_FOUND.
LONG SetupGetLineCountW(HINF InfHandle, PCWSTR Section);
BOOL SetupGetLineByIndexW(HINF InfHandle, PCWSTR Section, DWORD Index, PINFCONTEXT Context);
// The first line of the section, or its first line whose key is Key
// (without regard to case): ERROR_LINE_NOT_FOUND or ERROR_SECTION_NOT_FOUND.
BOOL SetupFindFirstLineW(HINF InfHandle, PCWSTR Section, PCWSTR Key, PINFCONTEXT Context);
BOOL SetupFindNextLine(PINFCONTEXT ContextIn, PINFCONTEXT ContextOut);
BOOL SetupFindNextMatchLineW(PINFCONTEXT ContextIn, PCWSTR Key, PINFCONTEXT ContextOut);

// The number of fields after the key (a line without key: all its values).
DWORD SetupGetFieldCount(PINFCONTEXT Context);
// A field with its terminator; a buffer too small gives FALSE with
// ERROR_INSUFFICIENT_BUFFER and the size needed in *RequiredSize;
// ERROR_INVALID_PARAMETER for a field the line does not have.
BOOL SetupGetStringFieldW(PINFCONTEXT Context, DWORD FieldIndex, PWSTR ReturnBuffer, DWORD ReturnBufferSize,
                          PDWORD RequiredSize);
BOOL SetupGetIntField(PINFCONTEXT Context, DWORD FieldIndex, PINT IntegerValue);
// The line's fields after the key joined by ","; by context, or by section
// and key when Context is null.
BOOL SetupGetLineTextW(PINFCONTEXT Context, HINF InfHandle, PCWSTR Section, PCWSTR Key, PWSTR ReturnBuffer,
                       DWORD ReturnBufferSize, PDWORD RequiredSize);
