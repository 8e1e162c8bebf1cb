// Registry values for every deliverable. Each call opens, uses and closes its
// own key handle and keeps no state, so any thread may call at any time.
//
// The view rule: a key is opened in the 64-bit view first and, when that
// fails, in the process's default view, so that 32-bit and 64-bit programs
// read the same values. A missing value reads as 0 or empty text (the caller
// applies its default); setters never create keys. No function throws.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "common/scoped_handle.h"

// Setters: true when the value was written into the existing key.
bool regSetDword(HKEY root, const std::u16string& keyPath, const std::u16string& valueName, DWORD value);
bool regSetQword(HKEY root, const std::u16string& keyPath, const std::u16string& valueName, ULONGLONG value);
// REG_SZ of 2 x length + 2 bytes: the text and its terminator.
bool regSetString(HKEY root, const std::u16string& keyPath, const std::u16string& valueName,
                  const std::u16string& text);
// The UTF-8 text stored as UTF-16; false for text that is not UTF-8.
bool regSetStringUtf8(HKEY root, const std::u16string& keyPath, const std::u16string& valueName,
                      const std::string& text);
// Default view only; the text (length + 1 bytes) goes through the ANSI call.
bool regSetStringAnsi(HKEY root, const std::u16string& keyPath, const std::string& valueName,
                      const std::string& text);
bool regSetBinary(HKEY root, const std::u16string& keyPath, const std::u16string& valueName, const BYTE* bytes,
                  DWORD count);

// Number getters: 0 when the key or value is missing or the value is larger
// than the number.
DWORD regGetDword(HKEY root, const std::u16string& keyPath, const std::u16string& valueName);
ULONGLONG regGetQword(HKEY root, const std::u16string& keyPath, const std::u16string& valueName);
// Any value read as UTF-16 text, up to its first terminator or its end;
// empty when missing.
std::u16string regGetString(HKEY root, const std::u16string& keyPath, const std::u16string& valueName);
// regGetString in UTF-8; empty when the stored text is not valid UTF-16.
std::string regGetStringUtf8(HKEY root, const std::u16string& keyPath, const std::u16string& valueName);
// A multi-string value through the ANSI call; empty elements between two
// terminators are kept; an empty list when missing.
std::vector<std::string> regGetMultiStringAnsi(HKEY root, const std::u16string& keyPath,
                                               const std::string& valueName);
// True when the value was read whole into the buffer. False with the needed
// size when there is no buffer (size 0) or it is too small; false with 0 when
// the key or value is missing or the read fails.
bool regGetBinary(HKEY root, const std::u16string& keyPath, const std::u16string& valueName, BYTE* buffer,
                  DWORD bufferSize, DWORD* neededSize);

bool regDeleteValue(HKEY root, const std::u16string& keyPath, const std::u16string& valueName);
// Deletes one key without subkeys, in the 64-bit view; the Win32 code.
[[nodiscard]] LSTATUS regDeleteKey(HKEY root, const std::u16string& keyPath);
// Deletes a key with all its subkeys; true when the key is gone or was never
// there. A path of 520 units or more, or a subkey path that would not fit
// that, is refused (false) rather than cut.
bool regDeleteTree(HKEY root, const std::u16string& keyPath);

// The view rule over RegOpenKeyExW / RegCreateKeyExW (non-volatile, no class,
// default security); the Win32 code. Pass a ScopedKey's receive(), so the key
// closes with its owner.
[[nodiscard]] LSTATUS regOpenKey(HKEY root, const std::u16string& keyPath, DWORD options, REGSAM access, HKEY* key);
[[nodiscard]] LSTATUS regCreateKey(HKEY root, const std::u16string& keyPath, REGSAM access, HKEY* key);

// The same operations in the process's default view only.
bool regSetDwordDefaultView(HKEY root, const std::u16string& keyPath, const std::u16string& valueName, DWORD value);
bool regSetStringDefaultView(HKEY root, const std::u16string& keyPath, const std::u16string& valueName,
                             const std::u16string& text);
bool regSetStringUtf8DefaultView(HKEY root, const std::u16string& keyPath, const std::u16string& valueName,
                                 const std::string& text);
DWORD regGetDwordDefaultView(HKEY root, const std::u16string& keyPath, const std::u16string& valueName);
std::u16string regGetStringDefaultView(HKEY root, const std::u16string& keyPath, const std::u16string& valueName);
std::string regGetStringUtf8DefaultView(HKEY root, const std::u16string& keyPath, const std::u16string& valueName);
// Narrow key path and value name, read through the ANSI calls.
std::string regGetStringAnsiDefaultView(HKEY root, const std::string& keyPath, const std::string& valueName);
