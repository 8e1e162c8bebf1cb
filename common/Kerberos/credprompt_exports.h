// credprompt.dll: asks the user for a user name and password in the
// system's credential dialog and hands them back in a buffer of its own,
// whose password it wipes. Programs bind the four exports by name.
//
// The buffer (1542 bytes): the user name at offset 0 (514 UTF-16
// characters, terminator included) and the password at offset 1028 (257).
#pragma once

#include <windows.h>

extern "C" {
// A new, empty buffer; null when memory runs out.
BYTE* WINAPI init();
// Shows the dialog (caption cut to 128 characters, message to 32767) with
// both fields empty. 0: OK, and the out pointers name the buffer's two
// areas, valid until cleanup; 1: cancelled; 2: an error. On 1 and 2 the out
// pointers are left alone.
int WINAPI credprompt(BYTE* buffer, HWND parent, LPCWSTR caption, LPCWSTR message, LPWSTR* userName,
                      LPWSTR* password);
// Zeroes the password's 256 characters.
void WINAPI SecureErasePassword(BYTE* buffer);
// Wipes the password and frees the buffer; a null buffer is ignored.
void WINAPI cleanup(BYTE* buffer);
}
