/*
 * Fetches the system's text for an error code in two forms: a narrow log line from a buffer the
 * system allocates, and a wide text from a fixed buffer with trailing line ends stripped.
 */
#include "common/windows_error.h"

#include "common/string_helpers.h"

#include <winnls.h>

std::string formatWindowsError(const std::string& prefix, DWORD code) {
  LPSTR message = nullptr;
  // Without the ignore-inserts flag a message with placeholders such as %1 would need arguments,
  // and none are passed.
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&message), 0, nullptr);
  const std::string text = length && message ? std::string(message, length) : std::string();
  if (message) LocalFree(message);
  return formatString("%s, error code: %d: %s\n", prefix, static_cast<int>(code), text);
}

std::u16string windowsErrorText(DWORD code) {
  WCHAR text[512] = {};
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                      LANG_USER_DEFAULT, text, 512, nullptr);
  std::u16string message(text, length);
  while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r')) message.pop_back();
  return message;
}
