/*
 * Shows the Windows credential dialog and returns the typed name and password inside one buffer
 * that the caller holds. init makes the buffer, credprompt fills it and points the caller into it,
 * and cleanup wipes the password and frees it. SecureErasePassword may be called earlier, as soon
 * as the password has been used. The returned pointers die with the buffer, and each new prompt
 * overwrites what they point to.
 */
#include "common/Kerberos/credprompt_exports.h"

#include <platform/module_exports.h>
#include <wincred.h>

#include <new>
#include <string>

namespace {

constexpr size_t kUserNameChars = CREDUI_MAX_USERNAME_LENGTH + 1;
constexpr size_t kPasswordChars = CREDUI_MAX_PASSWORD_LENGTH + 1;
constexpr size_t kPasswordOffset = kUserNameChars * sizeof(WCHAR);
constexpr size_t kBufferSize = kPasswordOffset + kPasswordChars * sizeof(WCHAR);
// With two-byte characters, 514 * 2 = 1028 and 1028 + 257 * 2 = 1542. The check stops the build if
// a changed constant would move the password area.
static_assert(kPasswordOffset == 1028 && kBufferSize == 1542);

constexpr int kPrompted = 0, kCancelled = 1, kFailed = 2;
constexpr WCHAR kTarget[] = u"Velmora print management";
constexpr DWORD kFlags = CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_EXPECT_CONFIRMATION |
                         CREDUI_FLAGS_ALWAYS_SHOW_UI | CREDUI_FLAGS_DO_NOT_PERSIST;
// 0x40000 + 0x20000 + 0x80 + 0x2, in the order of the names above.
static_assert(kFlags == 0x60082);

LPWSTR userNameArea(BYTE* buffer) { return reinterpret_cast<LPWSTR>(buffer); }
LPWSTR passwordArea(BYTE* buffer) { return reinterpret_cast<LPWSTR>(buffer + kPasswordOffset); }

// The text cut to the dialog's limit; null stays null.
std::u16string cut(LPCWSTR text, size_t limit) {
  if (!text) return {};
  std::u16string copy(text);
  if (copy.size() > limit) copy.resize(limit);
  return copy;
}

int prompt(BYTE* buffer, HWND parent, LPCWSTR caption, LPCWSTR message, LPWSTR* userName, LPWSTR* password) {
  // Both copies must live until the dialog returns, because info points into them.
  const std::u16string shownCaption = cut(caption, CREDUI_MAX_CAPTION_LENGTH);
  const std::u16string shownMessage = cut(message, CREDUI_MAX_MESSAGE_LENGTH);
  // The dialog shows what its buffers hold as preset text, so an earlier answer has to be wiped
  // for the fields to start empty.
  SecureZeroMemory(buffer, kBufferSize);
  // A null text is passed on as null, not as the empty copy that cut makes of it.
  CREDUI_INFOW info{sizeof(CREDUI_INFOW), parent, message ? shownMessage.c_str() : nullptr,
                    caption ? shownCaption.c_str() : nullptr, nullptr};
  const DWORD result = CredUIPromptForCredentialsW(&info, kTarget, nullptr, 0, userNameArea(buffer), kUserNameChars,
                                                   passwordArea(buffer), kPasswordChars, nullptr, kFlags);
  if (result == ERROR_CANCELLED) return kCancelled;
  if (result != NO_ERROR) return kFailed;
  if (userName) *userName = userNameArea(buffer);
  if (password) *password = passwordArea(buffer);
  return kPrompted;
}

}  // namespace

// The parentheses zero the buffer, and nothrow turns a lack of memory into null.
BYTE* WINAPI init() { return new (std::nothrow) BYTE[kBufferSize](); }

int WINAPI credprompt(BYTE* buffer, HWND parent, LPCWSTR caption, LPCWSTR message, LPWSTR* userName,
                      LPWSTR* password) {
  if (!buffer) return kFailed;
  try {
    return prompt(buffer, parent, caption, message, userName, password);
  } catch (...) {  // no memory for the texts' copies
    return kFailed;
  }
}

void WINAPI SecureErasePassword(BYTE* buffer) {
  // SecureZeroMemory is used because a plain memset before a delete may be optimised away. The
  // user name stays readable.
  if (buffer) SecureZeroMemory(passwordArea(buffer), CREDUI_MAX_PASSWORD_LENGTH * sizeof(WCHAR));
}

void WINAPI cleanup(BYTE* buffer) {
  if (!buffer) return;
  SecureErasePassword(buffer);
  // Matches the array new in init, so the buffer must come from there.
  delete[] buffer;
}

MODULE_EXPORTS({0, "init", reinterpret_cast<const void*>(&init)},
               {0, "credprompt", reinterpret_cast<const void*>(&credprompt)},
               {0, "SecureErasePassword", reinterpret_cast<const void*>(&SecureErasePassword)},
               {0, "cleanup", reinterpret_cast<const void*>(&cleanup)});
