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

// File queues: copies queued, then done in order by a commit that tells a
// callback about each one.
typedef PVOID HSPFILEQ;

#define SP_COPY_DELETESOURCE 0x0000001
#define SP_COPY_REPLACEONLY 0x0000002
#define SP_COPY_NEWER 0x0000004
#define SP_COPY_NEWER_OR_SAME SP_COPY_NEWER
#define SP_COPY_NOOVERWRITE 0x0000008

#define SPOST_NONE 0
#define SPOST_PATH 1
#define SPOST_URL 2

#define SPFILENOTIFY_STARTQUEUE 0x00000001
#define SPFILENOTIFY_ENDQUEUE 0x00000002
#define SPFILENOTIFY_STARTCOPY 0x0000000b
#define SPFILENOTIFY_ENDCOPY 0x0000000c
#define SPFILENOTIFY_COPYERROR 0x0000000d
#define SPFILENOTIFY_NEEDMEDIA 0x0000000e
#define SPFILENOTIFY_TARGETNEWER 0x00000100

#define FILEOP_ABORT 0
#define FILEOP_DOIT 1
#define FILEOP_SKIP 2
#define FILEOP_RETRY FILEOP_DOIT

typedef struct _FILEPATHS_W {
  PCWSTR Target;
  PCWSTR Source;
  UINT Win32Error;
  DWORD Flags;
} FILEPATHS_W, *PFILEPATHS_W;

typedef struct _SOURCE_MEDIA_W {
  PCWSTR Reserved;
  PCWSTR Tagfile;
  PCWSTR Description;
  PCWSTR SourcePath;
  PCWSTR SourceFile;
  DWORD Flags;
} SOURCE_MEDIA_W, *PSOURCE_MEDIA_W;

typedef UINT(CALLBACK* PSP_FILE_CALLBACK_W)(PVOID Context, UINT Notification, UINT_PTR Param1, UINT_PTR Param2);

// INVALID_HANDLE_VALUE on failure.
HSPFILEQ SetupOpenFileQueue(void);
BOOL SetupCloseFileQueue(HSPFILEQ QueueHandle);
// The source is SourceRootPath\SourcePath\SourceFilename (names found
// without regard to case); a named tag file marks the source media, which
// is present when the tag file or the source file is in that folder.
// TargetFilename defaults to the source name.
BOOL SetupQueueCopyW(HSPFILEQ QueueHandle, PCWSTR SourceRootPath, PCWSTR SourcePath, PCWSTR SourceFilename,
                     PCWSTR SourceDescription, PCWSTR SourceTagfile, PCWSTR TargetDirectory, PCWSTR TargetFilename,
                     DWORD CopyStyle);
// Copies in queue order. Per copy the callback hears NEEDMEDIA (media
// absent), TARGETNEWER (SP_COPY_NEWER_OR_SAME and the target's version is
// newer: FALSE keeps the target), STARTCOPY, COPYERROR or ENDCOPY; FILEOP_ABORT
// ends the commit with FALSE and the copy's error (ERROR_CANCELLED when none).
BOOL SetupCommitFileQueueW(HWND Owner, HSPFILEQ QueueHandle, PSP_FILE_CALLBACK_W MsgHandler, PVOID Context);

// The default callback without a window: it copies, keeps newer targets and
// aborts on absent media and on copy errors (there is no one to ask).
PVOID SetupInitDefaultQueueCallbackEx(HWND HWndOwner, HWND AlternateProgressWindow, UINT ProgressMessage,
                                      DWORD Reserved1, PVOID Reserved2);
void SetupTermDefaultQueueCallback(PVOID Context);
UINT SetupDefaultQueueCallbackW(PVOID Context, UINT Notification, UINT_PTR Param1, UINT_PTR Param2);

// Copies an INF into the Windows inf folder as oemN.inf (a copy with the
// same content is reused). SP_COPY_NOOVERWRITE: when it is already there,
// FALSE with ERROR_FILE_EXISTS and its name still answered. The name (full
// path) follows the buffer-size protocol; *DestinationInfFileNameComponent
// points at its file name in the buffer.
BOOL SetupCopyOEMInfW(PCWSTR SourceInfFileName, PCWSTR OEMSourceMediaLocation, DWORD OEMSourceMediaType,
                      DWORD CopyStyle, PWSTR DestinationInfFileName, DWORD DestinationInfFileNameSize,
                      PDWORD RequiredSize, PWSTR* DestinationInfFileNameComponent);
