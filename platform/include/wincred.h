// The credential dialog (credui.dll): asks the user for a user name and a
// password.
#pragma once

#include <wintypes.h>

#define CREDUI_MAX_MESSAGE_LENGTH 32767
#define CREDUI_MAX_CAPTION_LENGTH 128
#define CREDUI_MAX_GENERIC_TARGET_LENGTH 32767
#define CREDUI_MAX_USERNAME_LENGTH 513
#define CREDUI_MAX_PASSWORD_LENGTH 256

#define CREDUI_FLAGS_INCORRECT_PASSWORD 0x00001
#define CREDUI_FLAGS_DO_NOT_PERSIST 0x00002
#define CREDUI_FLAGS_REQUEST_ADMINISTRATOR 0x00004
#define CREDUI_FLAGS_EXCLUDE_CERTIFICATES 0x00008
#define CREDUI_FLAGS_REQUIRE_CERTIFICATE 0x00010
#define CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX 0x00040
#define CREDUI_FLAGS_ALWAYS_SHOW_UI 0x00080
#define CREDUI_FLAGS_REQUIRE_SMARTCARD 0x00100
#define CREDUI_FLAGS_PASSWORD_ONLY_OK 0x00200
#define CREDUI_FLAGS_VALIDATE_USERNAME 0x00400
#define CREDUI_FLAGS_COMPLETE_USERNAME 0x00800
#define CREDUI_FLAGS_PERSIST 0x01000
#define CREDUI_FLAGS_SERVER_CREDENTIAL 0x04000
#define CREDUI_FLAGS_EXPECT_CONFIRMATION 0x20000
#define CREDUI_FLAGS_GENERIC_CREDENTIALS 0x40000
#define CREDUI_FLAGS_USERNAME_TARGET_CREDENTIALS 0x80000
#define CREDUI_FLAGS_KEEP_USERNAME 0x100000

typedef void* HBITMAP;

#ifndef CTXTHANDLE_DEFINED
#define CTXTHANDLE_DEFINED
typedef struct _SecHandle {
  ULONG_PTR dwLower;
  ULONG_PTR dwUpper;
} SecHandle, *PSecHandle, CtxtHandle, *PCtxtHandle;
#endif

typedef struct _CREDUI_INFOW {
  DWORD cbSize;
  HWND hwndParent;
  PCWSTR pszMessageText;
  PCWSTR pszCaptionText;
  HBITMAP hbmBanner;
} CREDUI_INFOW, *PCREDUI_INFOW;

// Shows the dialog for pszTargetName, its fields opening with the buffers'
// contents, and on OK writes the user name and password into them (each at
// most its size in characters, terminator included, and at most
// CREDUI_MAX_USERNAME_LENGTH / CREDUI_MAX_PASSWORD_LENGTH characters). Nothing
// is stored by the stand-in, whatever the flags say.
//   NO_ERROR                     OK was pressed; the buffers hold the answer
//   ERROR_CANCELLED              the dialog was cancelled or closed
//   ERROR_INVALID_PARAMETER      no target or buffer, a zero size, a record of
//                                another size, a caption or message longer
//                                than its maximum, the save check box without
//                                `save`
//   ERROR_INVALID_FLAGS          an unknown flag
//   ERROR_NO_SUCH_LOGON_SESSION  no window session to show the dialog in
extern "C" DWORD CredUIPromptForCredentialsW(PCREDUI_INFOW pUiInfo, PCWSTR pszTargetName, PCtxtHandle pContext,
                                  DWORD dwAuthError, PWSTR pszUserName, ULONG ulUserNameBufferSize,
                                  PWSTR pszPassword, ULONG ulPasswordBufferSize, BOOL* save, DWORD dwFlags);
