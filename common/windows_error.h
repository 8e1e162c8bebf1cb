// The text of a Windows error for logs.
#pragma once

#include <windows.h>

#include <string>

// "<prefix>, error code: <code>: <the system's message>\n", the code printed
// signed and the message with the system's own line end; the message part is
// empty for a code the system has no text for. Nothing is cut off.
std::string formatWindowsError(const std::string& prefix, DWORD code);

// The system's message for the code, without its line end; empty for a code
// the system has no text for.
std::u16string windowsErrorText(DWORD code);
